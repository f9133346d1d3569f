// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/history_window.h"

#include "app/heard_rings.h"
#include "beacons/beacons.h"
#include "listen/slot_log.h"

#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QTabBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int cyclesPerHour = 20;
constexpr int hoursBetweenLabels = 3;

QString latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

QColor cellColour(const std::optional<HeardCell>& cell) {
    if (!cell)
        return NotMeasuredColour();
    if (!cell->heard)
        return NotHeardColour();
    return HeardColour(std::clamp(int(cell->steps), 1, PowerSteps));
}

// A legend of the cells' colours, for the window's foot.
QString legend() {
    QString html;
    const auto swatch = [&html](const QColor& c, const QString& label) {
        html += QStringLiteral("<span style=\"background-color:%1\">&nbsp;&nbsp;&nbsp;&nbsp;</span>"
                               "&nbsp;%2&nbsp;&nbsp;&nbsp;")
                    .arg(c.name(), label);
    };
    html += QStringLiteral("Heard down to:&nbsp;&nbsp;");
    for (int steps = 1; steps <= PowerSteps; ++steps)
        swatch(HeardColour(steps), QString::fromStdString(PowerOfSteps(steps)));
    swatch(NotHeardColour(), QStringLiteral("not heard"));
    swatch(NotMeasuredColour(), QStringLiteral("not measured"));
    return html;
}

} // namespace

QColor NotHeardColour() {
    return QColor(48, 48, 64);
}

QColor NotMeasuredColour() {
    return QColor(176, 176, 176);
}

HistoryGrid::HistoryGrid(const HeardHistory& history, const Clock& clock, QWidget* parent)
    : QWidget(parent), history_(history), clock_(clock) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize HistoryGrid::sizeHint() const {
    return {LabelWidth + CyclesPerDay * CellWidth + 8, ScaleHeight + SlotsPerCycle * CellHeight};
}

void HistoryGrid::SetBand(int band) {
    if (band == band_ || band < 0 || band >= BandCount)
        return;
    band_ = band;
    painted_ = false;
    Refresh();
}

bool HistoryGrid::stale() const {
    return !painted_ || paintedRevision_ != history_.Revision() ||
           lastCycle_ != CycleOf(clock_.Now().utcMs) ||
           picture_.devicePixelRatio() != devicePixelRatioF();
}

void HistoryGrid::Refresh() {
    // A hidden grid is painted when it is shown.
    if (!isVisible() || !stale())
        return;
    paintPicture();
    update();
}

QRect HistoryGrid::CellRect(int station, int column) const {
    return {LabelWidth + column * CellWidth, ScaleHeight + station * CellHeight, CellWidth,
            CellHeight};
}

QString HistoryGrid::TextAt(QPoint at) const {
    const int x = at.x() - LabelWidth, y = at.y() - ScaleHeight;
    if (x < 0 || y < 0)
        return {};
    const int column = x / CellWidth, station = y / CellHeight;
    if (column >= CyclesPerDay || station >= SlotsPerCycle)
        return {};
    const std::int64_t cycle = firstCycle() + column;
    return QString::fromStdString(
        HistoryCellText(station, band_, cycle, history_.Cell(band_, station, cycle)));
}

void HistoryGrid::paintPicture() {
    ++paints_;
    painted_ = true;
    lastCycle_ = CycleOf(clock_.Now().utcMs);
    paintedRevision_ = history_.Revision();
    // One pixel a cell, stretched onto the grid: a day of a band is 8640 pixels to set.
    QImage cells(CyclesPerDay, SlotsPerCycle, QImage::Format_RGB32);
    const std::int64_t first = firstCycle();
    for (int s = 0; s < SlotsPerCycle; ++s) {
        auto* row = reinterpret_cast<QRgb*>(cells.scanLine(s));
        for (int c = 0; c < CyclesPerDay; ++c)
            row[c] = cellColour(history_.Cell(band_, s, first + c)).rgb();
    }

    const qreal dpr = devicePixelRatioF();
    picture_ = QImage(size() * dpr, QImage::Format_RGB32);
    picture_.setDevicePixelRatio(dpr);
    picture_.fill(palette().color(QPalette::Window));
    QPainter p(&picture_);
    const QRect grid(LabelWidth, ScaleHeight, CyclesPerDay * CellWidth, SlotsPerCycle * CellHeight);
    p.drawImage(grid, cells);
    p.setPen(palette().color(QPalette::WindowText));
    for (int s = 0; s < SlotsPerCycle; ++s)
        p.drawText(QRect(0, ScaleHeight + s * CellHeight, LabelWidth - 6, CellHeight),
                   Qt::AlignRight | Qt::AlignVCenter, latin1(Beacons[std::size_t(s)].CallSign));
    // A tick at each whole hour of UTC, its time every few hours.
    for (int c = 0; c < CyclesPerDay; ++c) {
        const std::int64_t cycle = first + c;
        if (cycle % cyclesPerHour != 0)
            continue;
        const int x = LabelWidth + c * CellWidth;
        const int hour = int(cycle / cyclesPerHour % 24);
        const bool labelled = hour % hoursBetweenLabels == 0;
        p.drawLine(x, ScaleHeight - (labelled ? 5 : 3), x, ScaleHeight - 1);
        if (labelled)
            p.drawText(QRect(x - 30, 0, 60, ScaleHeight - 5), Qt::AlignCenter,
                       QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0')));
    }
}

bool HistoryGrid::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = TextAt(help->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    const int x = help->pos().x() - LabelWidth, y = help->pos().y() - ScaleHeight;
    QToolTip::showText(help->globalPos(), text, this, CellRect(y / CellHeight, x / CellWidth));
    return true;
}

void HistoryGrid::paintEvent(QPaintEvent*) {
    if (stale())
        paintPicture();
    QPainter(this).drawImage(0, 0, picture_);
}

HistoryWindow::HistoryWindow(HeardHistory& history, const Clock& clock,
                             std::filesystem::path logFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history), clock_(clock),
      logFolder_(std::move(logFolder)), bands_(new QTabBar(this)),
      grid_(new HistoryGrid(history, clock, this)), note_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Propagation history"));
    for (std::string_view label : BandLabels)
        bands_->addTab(latin1(label));
    bands_->setExpanding(false);
    auto* key = new QLabel(legend(), this);
    key->setTextFormat(Qt::RichText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bands_);
    layout->addWidget(grid_);
    layout->addWidget(key);
    layout->addWidget(note_);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(bands_, &QTabBar::currentChanged, grid_, &HistoryGrid::SetBand);
}

void HistoryWindow::ReadLogs() {
    const std::int64_t cycle = CycleOf(clock_.Now().utcMs);
    const SlotLogContents read = ReadSlotLogs(logFolder_, (cycle - (CyclesPerDay - 1)) * MsPerCycle,
                                              (cycle + 1) * MsPerCycle);
    for (const SlotResult& r : read.rows)
        history_.Add(r);
    if (read.warnings.empty())
        note_->clear();
    else
        note_->setText(QStringLiteral("%1 problem(s) reading the logs; the first: %2")
                           .arg(read.warnings.size())
                           .arg(QString::fromStdString(read.warnings.front())));
    Refresh();
}

void HistoryWindow::Refresh() {
    grid_->Refresh();
}
