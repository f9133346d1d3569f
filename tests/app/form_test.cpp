#include "app/unit1.h"
#include "fake_clock.h"

#include <QApplication>
#include <gtest/gtest.h>

TEST(Form, Opens) {
    int argc = 1;
    char arg0[] = "app_test";
    char* argv[] = {arg0};
    QApplication app(argc, argv);
    FakeClock clock(utcMsOf(2024, 6, 21, 12));
    TForm1 form(clock);
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Halvaro V1.2 by Quillet"));
}
