// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Listening to the receiver, set up: the sound server's source to listen to (by description, the
// default first, monitors of sinks included, which is how a receiver program's output is heard;
// sources of one description told apart by their names), the receiver's CW pitch, the level
// coming in (live while the dialog is open, listening or not, so the receiver's audio can be set
// first), the band the receiver is on, band hopping, on/off, and why listening is paused. It talks
// only to the Listening object; what that decides shows here.

#include "app/listening.h"

#include <QDialog>
#include <QList>
#include <QPair>

class QCheckBox;
class QDoubleSpinBox;
class QComboBox;
class QLabel;
class QFormLayout;
class QProgressBar;
class QPushButton;
class QSpinBox;

// The state of listening in a line, for the dialog and the map: "Off", "Listening", "Listening —
// cannot write the log: …" (measuring goes on), "Paused: source gone".
QString ListeningStateLine(bool on, const QString& reason);
// The audio's delay in a line: "finding the audio's delay…", "audio 0.2 s late", "audio 1.8 s
// late — a web receiver?", "set to 1.5 s late", with a warning when fits keep landing at the
// search's edge; empty while listening is off.
QString DelayLine(bool on, const Listening::Delay& delay);
// What is learned of the receiver, a line per band with slots summed: "14.100 MHz: tone
// +37.3 Hz, keying 180 ms late", "18.110 MHz: learning from 42 slots"; empty while listening is
// off or nothing was summed.
QString OffsetsLines(bool on, const ReceiverOffsets& offsets);

class ListenDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MinPitchHz = 300;
    static constexpr int MaxPitchHz = 1500;
    static constexpr double LevelFloorDbfs = -80; // the meter's empty end

    explicit ListenDialog(Listening* listening, QWidget* parent = nullptr);

    QComboBox* Sources() const { return sources_; }
    QSpinBox* Pitch() const { return pitch_; }
    QProgressBar* Level() const { return level_; }
    QPushButton* OnOff() const { return onOff_; }
    // Band hopping through the receiver's rigctld: off, one station across the bands, one band
    // per cycle (each item's data is its HopPattern), and whether the mode is set to CW too.
    QComboBox* Hopping() const { return hopping_; }
    QCheckBox* CwMode() const { return cwMode_; }
    // The band the receiver is on when no rigctld tells it and the program does not hop (each
    // item's data is the band, 0..4).
    QComboBox* ReceiverOn() const { return receiverOn_; }
    // The audio's delay: found (item data false) or set (true) to DelaySeconds(); DelayState()
    // says how it stands.
    QComboBox* DelayMode() const { return delayMode_; }
    QDoubleSpinBox* DelaySeconds() const { return delaySeconds_; }
    QLabel* DelayState() const { return delayState_; }
    QLabel* State() const { return state_; }
    // What the slots heard say of the clock and the schedule; hidden while nothing is off.
    QLabel* Schedule() const { return schedule_; }
    // What is learned of the receiver's tone and delay band by band; hidden while nothing is.
    QLabel* Offsets() const { return offsets_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void takeSources(const QList<QPair<QString, QString>>& nameAndDescription);
    void takeLevel(double dbfs);
    void takeState(const QString& reason);
    void takeDelay(const Listening::Delay& delay);
    void takeSchedule(const QStringList& said);
    void takeOffsets(const ReceiverOffsets& offsets);
    // Tells Listening the delay as the controls say.
    void applyDelay();
    // The controls as Listening stands (it may have been started from the command line or as
    // remembered).
    void showListening();
    // Starts, moves or stops listening as the controls say.
    void apply();

    Listening* listening_;
    QComboBox* sources_;
    QSpinBox* pitch_;
    QProgressBar* level_;
    QPushButton* onOff_;
    QComboBox* hopping_;
    QCheckBox* cwMode_;
    QComboBox* receiverOn_;
    QComboBox* delayMode_;
    QDoubleSpinBox* delaySeconds_;
    QLabel* delayState_;
    QLabel* state_;
    QLabel* schedule_;
    QLabel* offsets_;
    QFormLayout* form_;
    QString chosen_; // the source's name, kept while the list is refilled
};
