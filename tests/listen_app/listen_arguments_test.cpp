// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's --listen SOURCE [--pitch HZ]: what is taken, and what is refused with a
// message for the user.
#include "app/command_line.h"

#include <gtest/gtest.h>

// Runs a table of whole command lines, program name first, through ListenArgumentsOf and compares
// what comes back. The rows cover either order of the two options, an unrelated option passed
// over, missing values, pitches that are no number or out of range, and a pitch without a source.
// An option name after --listen counts as a missing value, not as the source.
TEST(ListenArguments, TakenOrRefused) {
    const struct {
        QStringList args;
        bool given;
        const char* source;
        double pitch;
        const char* error; // a part of the message; empty: none
    } cases[] = {
        {{"halvaro"}, false, "", Listening::DefaultPitchHz, ""},
        {{"halvaro", "--listen", "default"}, true, "default", Listening::DefaultPitchHz, ""},
        {{"halvaro", "--listen", "sdr.monitor", "--pitch", "700"}, true, "sdr.monitor", 700, ""},
        {{"halvaro", "--pitch", "650.5", "--listen", "x"}, true, "x", 650.5, ""},
        {{"halvaro", "--other", "--listen", "x"}, true, "x", Listening::DefaultPitchHz, ""},
        {{"halvaro", "--listen"}, false, "", Listening::DefaultPitchHz, "--listen needs a value"},
        {{"halvaro", "--listen", "--pitch", "700"},
         false,
         "",
         Listening::DefaultPitchHz,
         "--listen needs a value"},
        {{"halvaro", "--listen", "x", "--pitch"},
         true,
         "x",
         Listening::DefaultPitchHz,
         "--pitch needs a value"},
        {{"halvaro", "--listen", "x", "--pitch", "loud"},
         true,
         "x",
         0,
         "--pitch loud: not a number"},
        {{"halvaro", "--listen", "x", "--pitch", "100"},
         true,
         "x",
         100,
         "--pitch 100: pitch out of range"},
        {{"halvaro", "--listen", "x", "--pitch", "nan"},
         true,
         "x",
         std::nan(""),
         "--pitch nan: pitch out of range"},
        {{"halvaro", "--pitch", "700"}, false, "", 700, "--listen, which is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ListenArguments a = ListenArgumentsOf(c.args);
        // An empty text is found in any string, so this line alone would accept an unexpected
        // message; the next one requires the message to be empty exactly when the row expects
        // none.
        EXPECT_NE(a.error.indexOf(QString::fromLatin1(c.error)), -1) << a.error.toStdString();
        EXPECT_EQ(a.error.isEmpty(), *c.error == '\0') << a.error.toStdString();
        // After an error only the message matters, so the other columns of those rows are not
        // compared. The NaN row depends on this, as NaN never equals itself.
        if (!*c.error) {
            EXPECT_EQ(a.given, c.given);
            EXPECT_EQ(a.source.toStdString(), c.source);
            // Exact comparison works because 700 and 650.5 have exact binary forms.
            EXPECT_EQ(a.pitchHz, c.pitch);
        }
    }
}
