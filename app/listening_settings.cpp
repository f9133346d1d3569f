// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/listening_settings.h"

#include "beacons/beacons.h"
#include "listen/detector.h"

#include <QSettings>

#include <cmath>
#include <string_view>

namespace {

// Keeps each listening choice under its own QSettings key, so that saving one leaves the others as
// they were. Loading starts from the struct's defaults and replaces a number only when the stored
// value converts.
const QString onKey = QStringLiteral("listening/on");
const QString sourceKey = QStringLiteral("listening/source");
const QString pitchKey = QStringLiteral("listening/pitch");
const QString hopKey = QStringLiteral("listening/hop");
const QString cwModeKey = QStringLiteral("listening/cwMode");
const QString receiverBandKey = QStringLiteral("listening/receiverBand");
const QString delayKey = QStringLiteral("listening/delay"); // "find", or seconds
const QString findDelay = QStringLiteral("find");

// QSettings cannot be copied: this compiles because the object is built directly in the caller,
// which a named local would prevent.
QSettings settings() {
    return QSettings(QStringLiteral("halvaro"), QStringLiteral("halvaro"));
}

} // namespace

ListeningSettings ListeningSettings::Load() {
    const QSettings s = settings();
    ListeningSettings r;
    r.on = s.value(onKey, false).toBool();
    r.source = s.value(sourceKey, r.source).toString();
    bool ok = false;
    const double pitch = s.value(pitchKey, r.pitchHz).toDouble(&ok);
    // Text that is no number converts to 0 with ok false, and must not replace the default pitch.
    if (ok)
        r.pitchHz = pitch;
    r.hop = HopPatternNamed(s.value(hopKey).toString().toStdString());
    r.cwMode = s.value(cwModeKey, false).toBool();
    const int band = s.value(receiverBandKey, 0).toInt(&ok);
    if (ok && band >= 0 && band < BandCount)
        r.receiverBand = band;
    // "find" fails the conversion, which leaves fixedDelayMs empty; 0.25 gives 250 ms. Negative
    // delays pass too, within the same limit.
    const double delayS = s.value(delayKey, findDelay).toDouble(&ok);
    if (ok && std::abs(delayS * 1000) <= MaxDelayMs)
        r.fixedDelayMs = delayS * 1000;
    return r;
}

void ListeningSettings::SaveListening(bool on) {
    settings().setValue(onKey, on);
}

void ListeningSettings::SaveSource(const QString& source, double pitchHz) {
    QSettings s = settings();
    s.setValue(sourceKey, source);
    s.setValue(pitchKey, pitchHz);
}

void ListeningSettings::SaveHopping(HopPattern hop, bool cwMode) {
    QSettings s = settings();
    const std::string_view name = HopPatternName(hop);
    // A string_view need not end in a null, hence the explicit length.
    s.setValue(hopKey, QString::fromLatin1(name.data(), qsizetype(name.size())));
    s.setValue(cwModeKey, cwMode);
}

void ListeningSettings::SaveReceiverBand(int band) {
    settings().setValue(receiverBandKey, band);
}

void ListeningSettings::SaveDelay(std::optional<double> fixedDelayMs) {
    // Stored in seconds: 250 ms is written as 0.25. Both branches are QVariant because the
    // conditional needs one common type.
    settings().setValue(delayKey,
                        fixedDelayMs ? QVariant(*fixedDelayMs / 1000) : QVariant(findDelay));
}
