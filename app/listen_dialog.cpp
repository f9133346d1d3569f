// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/listen_dialog.h"

#include "app/listening.h"
#include "beacons/beacons.h"
#include "listen/detector.h"
#include "listen/slot_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The meter counts tenths of a dB above its floor.
int meterValue(double dbfs) {
    // A reading that is not finite is put at the floor before the clamp: a NaN would pass through
    // std::clamp, and lround has no defined result for it.
    const double clamped = std::clamp(std::isfinite(dbfs) ? dbfs : ListenDialog::LevelFloorDbfs,
                                      ListenDialog::LevelFloorDbfs, 0.0);
    // With the floor at -80, -80 dBFS gives 0, -23.46 gives 565 and 0 gives 800, which the
    // constructor also takes as the bar's maximum.
    return int(std::lround((clamped - ListenDialog::LevelFloorDbfs) * 10));
}

const QString nothingComing = QStringLiteral("\u2014");

// Audio this late is more than a sound card's buffers: a receiver on the web, most likely.
constexpr double webReceiverMs = 1000;

QString seconds(double ms) {
    // The sign is dropped because lateOrEarly puts it in words: -1840 ms becomes "1.8".
    return QString::number(std::abs(ms) / 1000, 'f', 1);
}

QString lateOrEarly(double ms) {
    return ms < 0 ? QStringLiteral("%1 s early").arg(seconds(ms))
                  : QStringLiteral("%1 s late").arg(seconds(ms));
}

} // namespace

QString ListeningStateLine(bool on, const QString& reason) {
    if (!on) {
        // Listening tells a plain stop as "off"; a refused start leaves the problem's text
        // instead, and that is worth showing after "Off".
        const bool plainOff = reason.isEmpty() || reason == QLatin1String("off");
        return plainOff ? QStringLiteral("Off") : QStringLiteral("Off: %1").arg(reason);
    }
    if (reason.isEmpty())
        return QStringLiteral("Listening");
    // Only a problem with the log leaves measuring going on; with other reasons, "starting" among
    // them, the line says paused.
    return Listening::StillMeasures(reason) ? QStringLiteral("Listening \u2014 %1").arg(reason)
                                            : QStringLiteral("Paused: %1").arg(reason);
}

QString DelayLine(bool on, const Listening::Delay& delay) {
    if (!on)
        return QString();
    QString line;
    // The order matters: a delay set by hand wins over what was found, and delayMs is read only
    // once found. Found at 1840 ms it reads "audio 1.8 s late" with the web receiver question, at
    // 240 "audio 0.2 s late", at -300 "audio 0.3 s early".
    if (delay.fixedMs)
        line = QStringLiteral("set to ") + lateOrEarly(*delay.fixedMs);
    else if (!delay.found)
        line = QStringLiteral("finding the audio's delay\u2026");
    else if (delay.delayMs >= webReceiverMs)
        line = QStringLiteral("audio %1 \u2014 a web receiver?").arg(lateOrEarly(delay.delayMs));
    else
        line = QStringLiteral("audio ") + lateOrEarly(delay.delayMs);
    // This is added to whichever text was chosen above, so it can also follow a set delay or one
    // still being searched for.
    if (delay.atEdge)
        line += QStringLiteral("; the keying keeps being found at the search's edge: the delay may "
                               "be more than %1 s")
                    .arg(MaxSearchMs / 1000, 0, 'f', 0);
    return line;
}

QString OffsetsLines(bool on, const ReceiverOffsets& offsets) {
    QStringList lines;
    // While listening is off the loop does not run, so the result is empty, which takeOffsets
    // takes as the sign to hide the row.
    for (int band = 0; band < BandCount && on; ++band) {
        const BandOffsets& b = offsets[std::size_t(band)];
        if (b.slotsSummed == 0)
            continue;
        const QString mhz = QString::fromStdString(BandMhzText(band)) + QStringLiteral(" MHz: ");
        // A negative number brings its own minus, so only the plus is added by hand: 37.3 gives
        // "+37.3", -12.04 gives "-12.0". The keying's delay loses its sign and gets "late" or
        // "early" instead.
        if (!b.learned)
            lines << mhz + QStringLiteral("learning from %1 slots").arg(b.slotsSummed);
        else
            lines << mhz + QStringLiteral("tone %1%2 Hz, keying %3 ms %4")
                               .arg(b.offsetHz >= 0 ? QStringLiteral("+") : QString())
                               .arg(b.offsetHz, 0, 'f', 1)
                               .arg(std::abs(b.delayMs), 0, 'f', 0)
                               .arg(b.delayMs >= 0 ? QStringLiteral("late")
                                                   : QStringLiteral("early"));
    }
    return lines.join(QLatin1Char('\n'));
}

ListenDialog::ListenDialog(Listening* listening, QWidget* parent)
    : QDialog(parent), listening_(listening), sources_(new QComboBox(this)),
      pitch_(new QSpinBox(this)), level_(new QProgressBar(this)),
      onOff_(new QPushButton(QStringLiteral("Listen"), this)), hopping_(new QComboBox(this)),
      cwMode_(new QCheckBox(QStringLiteral("set CW mode"), this)), receiverOn_(new QComboBox(this)),
      delayMode_(new QComboBox(this)), delaySeconds_(new QDoubleSpinBox(this)),
      delayState_(new QLabel(this)), state_(new QLabel(this)), schedule_(new QLabel(this)),
      offsets_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Listen to receiver"));
    sources_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sources_->setMinimumContentsLength(30);
    pitch_->setRange(MinPitchHz, MaxPitchHz);
    pitch_->setSuffix(QStringLiteral(" Hz"));
    level_->setRange(0, meterValue(0));
    level_->setValue(0);
    level_->setFormat(nothingComing);
    onOff_->setCheckable(true);
    // Each item carries its pattern as a number. The hop handler reads it back and showListening
    // finds the item by it, so neither depends on the items' order.
    hopping_->addItem(QStringLiteral("Off"), int(HopPattern::Off));
    hopping_->addItem(QStringLiteral("Follow one station across the bands"),
                      int(HopPattern::FollowStation));
    hopping_->addItem(QStringLiteral("One band per cycle"), int(HopPattern::BandPerCycle));
    hopping_->setToolTip(QStringLiteral(
        "Retunes the receiver through its rigctld before each slot; only the frequency is set"));

    // The bands are added in order from 0, so an item's index equals its band; showListening
    // relies on that when it sets the index from the band chosen.
    for (int band = 0; band < BandCount; ++band)
        receiverOn_->addItem(QString::fromStdString(BandMhzText(band)) + QStringLiteral(" MHz"),
                             band);
    receiverOn_->setToolTip(QStringLiteral(
        "The band measured while no rigctld tells the receiver's frequency and the program does "
        "not hop; the band tabs only change what is shown"));

    // showListening picks these two by index, 0 to find and 1 for fixed, while applyDelay reads
    // their data: order and data must stay in step.
    delayMode_->addItem(QStringLiteral("Find it"), false);
    delayMode_->addItem(QStringLiteral("Fixed"), true);
    delayMode_->setToolTip(
        QStringLiteral(
            "How late the receiver's audio comes: found from the strongest slots (searched over "
            "\u00b1%1 s until a few agree), or as you set it (searched \u00b1%2 s around it). "
            "A receiver on the web is often 1\u20133 s late")
            .arg(MaxSearchMs / 1000, 0, 'f', 0)
            .arg(SearchMs / 1000, 0, 'f', 0));
    // Audio early too (a computer clock that runs fast), as far as a search finds it.
    delaySeconds_->setRange(-MaxSearchMs / 1000, MaxDelayMs / 1000);
    delaySeconds_->setDecimals(1);
    delaySeconds_->setSingleStep(0.1);
    // The suffix does not change with the sign, so audio half a second early is entered as -0.5.
    delaySeconds_->setSuffix(QStringLiteral(" s late"));
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(delayMode_);
    delayRow->addWidget(delaySeconds_);
    delayRow->addWidget(delayState_, 1);

    // The layout is kept because takeOffsets hides a row through it; it must be set before
    // showListening runs at the end of the constructor.
    auto* form = form_ = new QFormLayout(this);
    form->addRow(QStringLiteral("Audio source:"), sources_);
    form->addRow(QStringLiteral("Receiver's CW pitch:"), pitch_);
    form->addRow(QStringLiteral("Level:"), level_);
    form->addRow(QStringLiteral("Receiver on:"), receiverOn_);
    form->addRow(QStringLiteral("Audio delay:"), delayRow);
    form->addRow(QStringLiteral("Band hopping:"), hopping_);
    form->addRow(QString(), cwMode_);
    form->addRow(onOff_, state_);
    schedule_->setWordWrap(true);
    form->addRow(QString(), schedule_);
    offsets_->setToolTip(QStringLiteral(
        "The receiver's tone error and the keying's delay, learned band by band from the slots "
        "(weak ones too): the slots are then searched closely about them, which hears weaker "
        "stations, and each station's last 3 and 5 cycles are combined"));
    form->addRow(QStringLiteral("Receiver learned:"), offsets_);

    connect(listening_, &Listening::sourcesListed, this, &ListenDialog::takeSources);
    connect(listening_, &Listening::levelChanged, this, &ListenDialog::takeLevel);
    connect(listening_, &Listening::stateChanged, this, &ListenDialog::takeState);
    connect(listening_, &Listening::delayChanged, this, &ListenDialog::takeDelay);
    connect(listening_, &Listening::scheduleChanged, this, &ListenDialog::takeSchedule);
    connect(listening_, &Listening::offsetsChanged, this, &ListenDialog::takeOffsets);
    connect(delayMode_, &QComboBox::activated, this, &ListenDialog::applyDelay);
    // While the delay is being found, the number has no say, so leaving the field must not send
    // it.
    connect(delaySeconds_, &QDoubleSpinBox::editingFinished, this, [this] {
        if (delayMode_->currentData().toBool())
            applyDelay();
    });
    // The choice is kept in chosen_, not only in the list, which is emptied at each refill. While
    // listening, the capture moves to the new source; otherwise only the meter does.
    connect(sources_, &QComboBox::activated, this, [this](int index) {
        chosen_ = sources_->itemData(index).toString();
        if (onOff_->isChecked())
            apply();
        else if (isVisible())
            listening_->Meter(chosen_);
    });
    // editingFinished also comes when the field merely loses focus. Without the comparison that
    // would start listening anew, and the worker with it. While off, the pitch waits for apply.
    connect(pitch_, &QSpinBox::editingFinished, this, [this] {
        if (onOff_->isChecked() && pitch_->value() != int(std::lround(listening_->PitchHz())))
            apply();
    });
    // Unlike activated and editingFinished, toggled is also emitted when code sets the button, so
    // code that only shows a state has to block it.
    connect(onOff_, &QPushButton::toggled, this, [this] { apply(); });
    // Both hopping controls share this, since pattern and CW mode are handed over together; the
    // check box means something only while hopping.
    const auto hop = [this] {
        const auto pattern = HopPattern(hopping_->currentData().toInt());
        cwMode_->setEnabled(pattern != HopPattern::Off);
        listening_->SetHopping(pattern, cwMode_->isChecked());
    };
    connect(hopping_, &QComboBox::activated, this, hop);
    connect(receiverOn_, &QComboBox::activated, this, [this](int index) {
        listening_->SetReceiverBand(receiverOn_->itemData(index).toInt());
    });
    connect(cwMode_, &QCheckBox::toggled, this, hop);
    showListening();
}

void ListenDialog::showListening() {
    // Setting these two would emit toggled, and so start or stop listening or send the hopping
    // back while it is only being shown. The other controls are connected to signals that only the
    // user's actions emit.
    const QSignalBlocker quiet(onOff_), quietCw(cwMode_);
    onOff_->setChecked(listening_->IsOn());
    // findData gives -1 for a pattern not in the list; max turns that into the first item, "Off".
    hopping_->setCurrentIndex(std::max(0, hopping_->findData(int(listening_->Hopping()))));
    cwMode_->setChecked(listening_->HoppingSetsCwMode());
    cwMode_->setEnabled(listening_->Hopping() != HopPattern::Off);
    receiverOn_->setCurrentIndex(listening_->ReceiverBandChosen());
    // Rounded the same way as in the pitch's handler, so a pitch of 599.6 shows as 600 and is not
    // mistaken for an edit.
    pitch_->setValue(int(std::lround(listening_->PitchHz())));
    takeSchedule(listening_->ScheduleSaid());
    takeOffsets(listening_->Offsets());
    const std::optional<double> fixed = listening_->DelaySet();
    delayMode_->setCurrentIndex(fixed ? 1 : 0);
    delaySeconds_->setEnabled(bool(fixed));
    if (fixed)
        delaySeconds_->setValue(*fixed / 1000);
    // Before the first start the source is empty; a choice made for the meter alone is then kept.
    if (!listening_->Source().isEmpty())
        chosen_ = listening_->Source();
    takeState(listening_->Reason());
}

void ListenDialog::showEvent(QShowEvent* event) {
    showListening();
    listening_->RequestSources(); // sources come and go: the list is fresh at each opening
    // The meter does not wait for the list asked for above; takeSources moves it if the choice
    // proves to be gone. While listening, Meter only notes the name, as the running capture gives
    // the level.
    listening_->Meter(chosen_.isEmpty() ? QStringLiteral("default") : chosen_);
    QDialog::showEvent(event);
}

void ListenDialog::hideEvent(QHideEvent* event) {
    // If listening is on, it goes on: Meter then forgets its source and leaves the capture alone.
    listening_->Meter(QString()); // nothing is recorded for the meter once the dialog is closed
    QDialog::hideEvent(event);
}

void ListenDialog::takeSources(const QList<QPair<QString, QString>>& nameAndDescription) {
    sources_->clear();
    // Sources that share a description (the monitors of several null sinks) are told apart by
    // their names.
    QHash<QString, int> described;
    // Counted in a pass of its own, because the first of several equal descriptions must already
    // get its name added.
    for (const auto& [name, description] : nameAndDescription)
        ++described[description];
    for (const auto& [name, description] : nameAndDescription) {
        if (description.isEmpty())
            sources_->addItem(name, name);
        else if (described.value(description) > 1)
            sources_->addItem(QStringLiteral("%1 (%2)").arg(description, name), name);
        else
            sources_->addItem(description, name);
    }
    // The lookup is by name, which is each item's data whatever its text shows; -1 means the
    // choice is not in the new list.
    const int kept = sources_->findData(chosen_);
    // A source asked for that is not there shows as none chosen, never as another one.
    const bool missing =
        kept < 0 && !chosen_.isEmpty() && (listening_->IsOn() || chosen_ == listening_->Source());
    sources_->setPlaceholderText(missing ? QStringLiteral("%1 (not found)").arg(chosen_)
                                         : QString());
    // With -1 the placeholder set above is seen. chosen_ keeps the missing name, so a later list
    // that holds it selects it again.
    sources_->setCurrentIndex(kept >= 0 ? kept : missing ? -1 : 0); // the default comes first
    // Reached when nothing was chosen, or when a source only tried on the meter has gone: the
    // first one takes its place, and the meter follows if it is in use.
    if (kept < 0 && !missing && sources_->count() > 0) {
        chosen_ = sources_->itemData(0).toString();
        if (isVisible() && !listening_->IsOn())
            listening_->Meter(chosen_);
    }
}

void ListenDialog::takeLevel(double dbfs) {
    if (std::isnan(dbfs)) { // nothing coming in
        level_->setValue(0);
        level_->setFormat(nothingComing);
        return;
    }
    // Below the floor the bar stays empty while the text still tells the number: -95 gives 0 and
    // "-95 dBFS".
    level_->setValue(meterValue(dbfs));
    level_->setFormat(std::isfinite(dbfs) ? QStringLiteral("%1 dBFS").arg(dbfs, 0, 'f', 0)
                                          : QStringLiteral("no signal"));
}

void ListenDialog::takeState(const QString& reason) {
    const bool on = listening_->IsOn();
    state_->setText(ListeningStateLine(on, reason));
    // Both lines depend on whether listening is on, and that can change without their own signals.
    // Start, for one, tells the delay before it counts as on, so a first start would leave the
    // line empty without this.
    takeDelay(listening_->DelayNow());
    takeOffsets(listening_->Offsets());
    // Paused: the last reading is no longer true. Off: the meter goes on with the next reading.
    if (!on || !Listening::StillMeasures(reason))
        takeLevel(std::numeric_limits<double>::quiet_NaN());
}

void ListenDialog::takeDelay(const Listening::Delay& delay) {
    delayState_->setText(DelayLine(listening_->IsOn(), delay));
}

void ListenDialog::takeSchedule(const QStringList& said) {
    // A sentence a line, as the slots say it ("the clock seems 10 s behind: …").
    schedule_->setText(said.join(QLatin1Char('\n')));
    // Hidden when empty, so that it takes no room in the form.
    schedule_->setVisible(!said.isEmpty());
}

void ListenDialog::takeOffsets(const ReceiverOffsets& offsets) {
    offsets_->setText(OffsetsLines(listening_->IsOn(), offsets));
    // Hiding the row takes its "Receiver learned:" label along, which hiding the field alone would
    // not.
    form_->setRowVisible(offsets_, !offsets_->text().isEmpty());
}

void ListenDialog::applyDelay() {
    const bool fixed = delayMode_->currentData().toBool();
    delaySeconds_->setEnabled(fixed);
    // The field holds seconds and Listening takes milliseconds: 1.5 becomes 1500. No value means
    // the delay is to be found.
    listening_->SetDelay(fixed ? std::optional<double>(delaySeconds_->value() * 1000)
                               : std::nullopt);
}

void ListenDialog::apply() {
    if (!onOff_->isChecked()) {
        listening_->Stop();
        takeState(listening_->Reason());
        return;
    }
    // Taken from chosen_ rather than from the list, which shows nothing selected when the source
    // is missing; that source is then still the one asked for.
    QString source = chosen_;
    if (source.isEmpty())
        source = QStringLiteral("default");
    listening_->Start(source, pitch_->value());
    if (!listening_->IsOn()) { // refused: the reason tells why
        // Without the blocker, releasing the button would run apply again and so Stop, which
        // replaces the reason for the refusal with "off".
        const QSignalBlocker quiet(onOff_);
        onOff_->setChecked(false);
    }
    // Called directly because stateChanged is not emitted when the reason's text stays the same,
    // as it may when only the source or pitch changed.
    takeState(listening_->Reason());
}
