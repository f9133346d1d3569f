// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/history_window.h"

#include "app/heard_log_loader.h"
#include "app/heard_rings.h"
#include "beacons/beacons.h"
#include "listen/slot_table.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// A cycle thus lasts three minutes and a day has 24 * 20 = 480 of them. Cycle numbers count from a
// UTC midnight, so a number divisible by 20 starts a whole hour.
constexpr int cyclesPerHour = 20;
constexpr int rightMargin = 8;
constexpr int nameGap = 8;    // between a row's name and its cells
constexpr int labelGap = 10;  // at least between two texts of the axis
constexpr int tickLength = 4; // below the hours, down to the cells

// A string_view need not end in a zero, so its length is passed along.
QString latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// The order decides: a cell without a measurement is grey whatever the combined cycles say, and
// the combined colour replaces only "not heard". A heard cell is clamped to 1..PowerSteps because
// HeardColour gives an invalid colour outside that range.
QColor cellColour(const HeardHistory& history, int band, int station, std::int64_t cycle) {
    const auto cell = history.Cell(band, station, cycle);
    if (!cell)
        return NotMeasuredColour();
    if (!cell->heard)
        return history.CombinedHeard(band, station, cycle) ? CombinedHeardColour()
                                                           : NotHeardColour();
    return HeardColour(std::clamp(int(cell->steps), 1, PowerSteps));
}

// The now marker's colour: the map's marker, a red that no cell has.
QColor nowColour() {
    return QColor(220, 0, 0);
}

// "2026-12-15" for the day of `utcMs`.
QString dateOf(std::int64_t utcMs) {
    return QString::fromStdString(FormatUtcInstant(utcMs).substr(0, 10));
}

// A legend of the cells' colours, for the window's foot.
QString legend() {
    QString html;
    const auto swatch = [&html](const QColor& c, const QString& label) {
        // Each swatch with its label is kept on one line; the legend wraps between them.
        html += QStringLiteral("<span style=\"white-space:nowrap\"><span style=\"background-color:"
                               "%1\">&nbsp;&nbsp;&nbsp;&nbsp;</span>&nbsp;%2</span> &nbsp; ")
                    .arg(c.name(), label);
    };
    html += QStringLiteral("Heard down to: ");
    for (int steps = 1; steps <= PowerSteps; ++steps)
        swatch(HeardColour(steps), QString::fromStdString(PowerOfSteps(steps)));
    swatch(CombinedHeardColour(), QStringLiteral("heard only over 9\u201315 min"));
    swatch(NotHeardColour(), QStringLiteral("not heard"));
    swatch(NotMeasuredColour(), QStringLiteral("not measured"));
    return html;
}

} // namespace

QColor NotHeardColour() {
    return QColor(48, 48, 64);
}

QColor CombinedHeardColour() {
    return QColor(112, 44, 60);
}

QColor NotMeasuredColour() {
    return QColor(176, 176, 176);
}

HistoryGrid::HistoryGrid(const HeardHistory& history, const Clock& clock, QWidget* parent)
    : QWidget(parent), history_(history), clock_(clock) {
    const QFontMetrics fm = fontMetrics();
    for (int s = 0; s < SlotsPerCycle; ++s)
        labelWidth_ = std::max(labelWidth_, fm.horizontalAdvance(RowName(s)));
    // One gap at each side of the widest name. The names are drawn right-aligned up to nameGap
    // before the cells.
    labelWidth_ += 2 * nameGap;
    // Two lines of text, the dates above the hours, and then the ticks. AxisLabels and
    // paintPicture rely on this stacking.
    axisHeight_ = 2 * fm.height() + tickLength + 2;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The picture is filled completely before anything is drawn on it and covers the whole widget,
    // so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString HistoryGrid::RowName(int station) {
    const TBaken& b = Beacons[std::size_t(station)];
    return latin1(b.CallSign) + QStringLiteral("  ") + latin1(b.Place);
}

QSize HistoryGrid::sizeHint() const {
    // Two pixels for a cycle and 16 for a station: 480 columns make 960 pixels of cells.
    return {labelWidth_ + CyclesPerDay * 2 + rightMargin, axisHeight_ + SlotsPerCycle * 16 + 2};
}

QSize HistoryGrid::minimumSizeHint() const {
    return {labelWidth_ + CyclesPerDay * MinCellWidth + rightMargin,
            axisHeight_ + SlotsPerCycle * MinCellHeight + 2};
}

void HistoryGrid::SetBand(int band) {
    // An index outside the bands is ignored, so the band on view stays valid for the look-ups in
    // the history.
    if (band == band_ || band < 0 || band >= BandCount)
        return;
    band_ = band;
    // The band is not among the things stale() compares, so the picture must be marked old by
    // hand. A hidden grid keeps the mark and is painted when shown.
    painted_ = false;
    Refresh();
}

// The picture is good as long as it was painted from the same revision of the history, in the same
// cycle, and at the same size and pixel ratio. A new cycle counts even without new data, because
// every column then moves by one.
bool HistoryGrid::stale() const {
    return !painted_ || paintedRevision_ != history_.Revision() ||
           lastCycle_ != CycleOf(clock_.Now().utcMs) ||
           picture_.devicePixelRatio() != devicePixelRatioF() ||
           picture_.deviceIndependentSize().toSize() != size();
}

void HistoryGrid::Refresh() {
    // A hidden grid is painted when it is shown.
    if (!isVisible() || !stale())
        return;
    // Painted here at once; the paint event that update() asks for then finds nothing stale and
    // only copies the picture.
    paintPicture();
    update();
}

// Rows have whole pixels, and what is left over stays empty below the last one: 300 pixels for 18
// rows give 16 each and 12 spare. When the height is too small the minimum holds, and the grid is
// scrolled instead.
int HistoryGrid::rowHeight() const {
    return std::max(MinCellHeight, (height() - axisHeight_ - 2) / SlotsPerCycle);
}

QRect HistoryGrid::gridRect() const {
    return {labelWidth_, axisHeight_,
            std::max(CyclesPerDay * MinCellWidth, width() - labelWidth_ - rightMargin),
            SlotsPerCycle * rowHeight()};
}

// Multiplying before dividing spreads the spare pixels over the columns. With 1000 pixels for 480
// columns, column 11 starts at 22 and column 12 at 25, so widths vary between 2 and 3. `column`
// may be CyclesPerDay, which gives the grid's right end; CellRect needs that for the last column.
int HistoryGrid::columnLeft(int column) const {
    const QRect grid = gridRect();
    return grid.left() + int(std::int64_t(column) * grid.width() / CyclesPerDay);
}

// A QRect made of two points includes both, hence the - 1 on each side: neighbouring cells neither
// overlap nor leave a gap.
QRect HistoryGrid::CellRect(int station, int column) const {
    const int top = axisHeight_ + station * rowHeight();
    return QRect(QPoint(columnLeft(column), top),
                 QPoint(columnLeft(column + 1) - 1, top + rowHeight() - 1));
}

// The exact inverse of columnLeft, rounding included; the two must be changed together. With 1000
// pixels for 480 columns, x = 22 gives (23 * 480 - 1) / 1000 = 11, the column that starts at 22,
// where a plain 22 * 480 / 1000 would give 10.
bool HistoryGrid::cellAt(QPoint at, int& station, int& column) const {
    const QRect grid = gridRect();
    if (!grid.contains(at))
        return false;
    // The last column whose left edge is at or left of `at`.
    column = int((std::int64_t(at.x() - grid.left() + 1) * CyclesPerDay - 1) / grid.width());
    station = (at.y() - grid.top()) / rowHeight();
    return column >= 0 && column < CyclesPerDay && station >= 0 && station < SlotsPerCycle;
}

QString HistoryGrid::TextAt(QPoint at) const {
    int station = 0, column = 0;
    if (!cellAt(at, station, column))
        return {};
    // Columns carry no time of their own: the cycle is counted from the one in column 0, which
    // moves on with the clock.
    const std::int64_t cycle = firstCycle(CycleOf(clock_.Now().utcMs)) + column;
    return QString::fromStdString(HistoryCellText(station, band_, cycle,
                                                  history_.Cell(band_, station, cycle),
                                                  history_.CombinedHeard(band_, station, cycle)));
}

std::optional<int> HistoryGrid::DayBoundaryX() const {
    const std::int64_t first = firstCycle(CycleOf(clock_.Now().utcMs));
    // first % CyclesPerDay is how far into its day the grid begins. If that is 100 cycles,
    // midnight lies at column 380. The outer remainder turns 480 into 0 when the grid begins at
    // midnight itself, so the column always lies inside the grid.
    const int column = int((CyclesPerDay - first % CyclesPerDay) % CyclesPerDay);
    return columnLeft(column);
}

QList<HistoryGrid::Label> HistoryGrid::AxisLabels() const {
    const QFontMetrics fm = fontMetrics();
    const QRect grid = gridRect();
    const std::int64_t nowMs = clock_.Now().utcMs;
    const std::int64_t first = firstCycle(CycleOf(nowMs));
    const int dateTop = 0, hourTop = fm.height() + 1;
    QList<Label> labels;
    // Placed in order of importance; a text that would cover one placed before is left out.
    const auto place = [&](const QString& text, QRect rect, bool keepInside) {
        // Texts that must show are pushed inside, the left edge having the last word; the others
        // are dropped if they stick out. Either kind is still dropped when it meets an earlier
        // label. Dates and hours have separate lines and so never compete.
        if (keepInside) {
            if (rect.right() > width() - 1)
                rect.moveRight(width() - 1);
            if (rect.left() < grid.left())
                rect.moveLeft(grid.left());
        }
        if (rect.left() < 0 || rect.right() > width() - 1)
            return;
        for (const Label& l : labels)
            if (l.rect.adjusted(-labelGap / 2, 0, labelGap / 2, 0).intersects(rect))
                return;
        labels.append({text, rect});
    };
    const auto textRect = [&fm](const QString& text, int left, int top) {
        return QRect(left, top, fm.horizontalAdvance(text), fm.height());
    };

    // "now" ends where now is, inside the last column.
    const QString now = QStringLiteral("now");
    // The share of the day gone by, scaled to the width, with the products in 64 bits. 90 seconds
    // into the last of 480 columns, a grid of 960 pixels gives 479.5 / 480 * 960 = 959.
    // paintPicture computes its red line in the same way, so the two must stay alike.
    const int nowX = grid.left() + int((nowMs - first * MsPerCycle) * grid.width() /
                                       (std::int64_t(CyclesPerDay) * MsPerCycle));
    QRect nowRect = textRect(now, 0, hourTop);
    nowRect.moveRight(nowX);
    place(now, nowRect, true);
    QRect utcRect = textRect(QStringLiteral("UTC"), 0, hourTop);
    // Ends where the row names end, left of the grid, which is why it must not be pushed inside.
    utcRect.moveRight(labelWidth_ - nameGap);
    place(QStringLiteral("UTC"), utcRect, false);

    // The date of each day shown, from where it begins in the grid; today's first.
    const std::int64_t boundary = (CyclesPerDay - first % CyclesPerDay) % CyclesPerDay;
    // first + boundary is a multiple of CyclesPerDay, so this is the midnight that begins the
    // later of the two days.
    const std::int64_t dayStart = (first + boundary) * MsPerCycle;
    place(dateOf(dayStart), textRect(dateOf(dayStart), columnLeft(int(boundary)) + 3, dateTop),
          true);
    // If the grid begins at midnight it shows a single day, whose date is already placed.
    // Otherwise the earlier day's date stands at the left end, and is left out when midnight is so
    // close that the two would overlap.
    if (boundary != 0)
        place(dateOf(first * MsPerCycle),
              textRect(dateOf(first * MsPerCycle), grid.left(), dateTop), true);

    // The hours, as often as they fit.
    const int hourWidth = fm.horizontalAdvance(QStringLiteral("00:00")) + labelGap;
    // Takes the smallest step whose labels have room: at 960 pixels an hour has 40, so labels
    // needing 45 come every 2 hours (80). The steps all divide 24, which keeps the rhythm across
    // midnight. If none fits, 12 remains and `place` drops what overlaps.
    int every = 1;
    for (int step : {1, 2, 3, 6, 12}) {
        every = step;
        if (grid.width() * step / 24 >= hourWidth)
            break;
    }
    for (int c = 0; c < CyclesPerDay; ++c) {
        const std::int64_t cycle = first + c;
        if (cycle % cyclesPerHour != 0)
            continue;
        const int hour = int(cycle / cyclesPerHour % 24);
        if (hour % every != 0)
            continue;
        const QString text = QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
        QRect rect = textRect(text, 0, hourTop);
        // Centred on the hour's tick. The labels placed before, \"now\" among them, win over an
        // hour that would touch them.
        rect.moveLeft(columnLeft(c) - rect.width() / 2);
        place(text, rect, false);
    }
    return labels;
}

void HistoryGrid::paintPicture() {
    ++paints_;
    // These three members record what the picture is painted from; stale() compares them with the
    // present state.
    painted_ = true;
    lastCycle_ = CycleOf(clock_.Now().utcMs);
    paintedRevision_ = history_.Revision();

    const qreal dpr = devicePixelRatioF();
    // The image has the screen's real pixels, but with its ratio set the painter works in the
    // widget's coordinates, so CellRect and the labels serve unchanged on a dense display.
    picture_ = QImage(size() * dpr, QImage::Format_RGB32);
    picture_.setDevicePixelRatio(dpr);
    picture_.fill(palette().color(QPalette::Window));
    QPainter p(&picture_);
    // Each row's runs of one colour as one rectangle: a day of a band is 8640 cells.
    const std::int64_t first = firstCycle(lastCycle_);
    for (int s = 0; s < SlotsPerCycle; ++s) {
        int runStart = 0;
        QColor runColour = cellColour(history_, band_, s, first);
        // Runs one step past the last column so that the final run is painted too; no cell is
        // looked up there. If the colour changes at c = 5, columns 0 to 4 are filled as one
        // rectangle and the next run starts at 5.
        for (int c = 1; c <= CyclesPerDay; ++c) {
            const QColor colour =
                c < CyclesPerDay ? cellColour(history_, band_, s, first + c) : QColor();
            if (c < CyclesPerDay && colour == runColour)
                continue;
            p.fillRect(CellRect(s, runStart).united(CellRect(s, c - 1)), runColour);
            runStart = c;
            runColour = colour;
        }
    }
    const QColor text = palette().color(QPalette::WindowText);
    p.setPen(text);
    const int rows = rowHeight();
    for (int s = 0; s < SlotsPerCycle; ++s)
        p.drawText(QRect(0, axisHeight_ + s * rows, labelWidth_ - nameGap, rows),
                   Qt::AlignRight | Qt::AlignVCenter, RowName(s));

    // A tick at each whole hour; the day's boundary across the axis; now, in the marker's red.
    const int axisBottom = axisHeight_ - 1;
    for (int c = 0; c < CyclesPerDay; ++c)
        if ((first + c) % cyclesPerHour == 0)
            p.drawLine(columnLeft(c), axisBottom - tickLength, columnLeft(c), axisBottom);
    // The boundary beside the dates and down to the cells, not through the hour at it.
    if (const auto x = DayBoundaryX()) {
        // The line is broken where the hour's text stands: one piece beside the dates, the other
        // from below the hours to the cells.
        const int hoursTop = fontMetrics().height() + 1;
        p.drawLine(*x, 0, *x, hoursTop - 1);
        p.drawLine(*x, hoursTop + fontMetrics().height(), *x, axisBottom);
    }
    const QList<Label> labels = AxisLabels();
    for (const Label& l : labels) {
        // The label is known by its text alone, so the word here must match the one AxisLabels
        // places.
        p.setPen(l.text == QLatin1String("now") ? nowColour() : text);
        p.drawText(l.rect, Qt::AlignCenter, l.text);
    }
    const QRect grid = gridRect();
    const std::int64_t nowMs = clock_.Now().utcMs;
    const int nowX = grid.left() + int((nowMs - first * MsPerCycle) * grid.width() /
                                       (std::int64_t(CyclesPerDay) * MsPerCycle));
    p.setPen(nowColour());
    // Two pixels longer than an hour's tick, so that it still shows where both fall together.
    p.drawLine(nowX, axisBottom - tickLength - 2, nowX, axisBottom);
}

bool HistoryGrid::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    int station = 0, column = 0;
    // Outside the cells the old tip is taken away and the event ignored, yet true is returned, as
    // it has been dealt with here.
    if (!cellAt(help->pos(), station, column)) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The cell's rectangle makes Qt hide the tip once the mouse leaves that cell, so its text
    // never stays on over another one.
    QToolTip::showText(help->globalPos(), TextAt(help->pos()), this, CellRect(station, column));
    return true;
}

void HistoryGrid::paintEvent(QPaintEvent*) {
    // Catches what no Refresh came for, such as a resize, a move to a screen with another pixel
    // ratio, or changes made while hidden.
    if (stale())
        paintPicture();
    QPainter(this).drawImage(0, 0, picture_);
}

HistoryWindow::HistoryWindow(HeardHistory& history, const Clock& clock,
                             std::filesystem::path logFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history), clock_(clock),
      logFolder_(std::move(logFolder)), bands_(new QTabBar(this)),
      grid_(new HistoryGrid(history, clock)), scroll_(new QScrollArea(this)),
      legend_(new QLabel(legend(), this)), note_(new QLabel(this)),
      loader_(new HeardLogLoader(this)) {
    setWindowTitle(QStringLiteral("Propagation history"));
    for (std::string_view label : BandLabels)
        bands_->addTab(latin1(label));
    bands_->setExpanding(false);
    // The grid takes the room there is; below its least size it scrolls rather than shrink
    // under the legend.
    scroll_->setWidget(grid_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    legend_->setTextFormat(Qt::RichText);
    legend_->setWordWrap(true);
    note_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bands_);
    layout->addWidget(scroll_, 1);
    layout->addWidget(legend_);
    layout->addWidget(note_);
    const QMargins margins = layout->contentsMargins();
    const QSize grid = grid_->sizeHint();
    const int width = grid.width() + margins.left() + margins.right();
    // The layout counts the scroll area at its own size hint; that is exchanged for the grid's, so
    // that the window opens with the whole grid in view where possible. The legend's height
    // depends on the width, as its text wraps.
    resize(width, layout->sizeHint().height() - scroll_->sizeHint().height() + grid.height() +
                      legend_->heightForWidth(width));
    connect(bands_, &QTabBar::currentChanged, grid_, &HistoryGrid::SetBand);
    // A grid wider than the window shows its newest end, and keeps it in view as the window is
    // resized, until scrolled back.
    QScrollBar* across = scroll_->horizontalScrollBar();
    connect(across, &QScrollBar::rangeChanged, this, [this, across](int, int max) {
        // Setting the maximum leaves followNow_ true through the valueChanged handler below.
        // Scrolling back clears it, and returning to the right end sets it again.
        if (followNow_)
            across->setValue(max);
    });
    connect(across, &QScrollBar::valueChanged, this,
            [this, across](int value) { followNow_ = value == across->maximum(); });
    connect(loader_, &HeardLogLoader::read, this,
            [this](const std::shared_ptr<const HeardLogRead>& read) { takeLogs(*read); });
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::ReadLogs() {
    const std::int64_t cycle = CycleOf(clock_.Now().utcMs);
    // From the first column's cycle to the end of the present one, the end being exclusive: 480
    // cycles in all. The result comes later through the event loop, so the note set next is in
    // place before takeLogs replaces it.
    loader_->Start(logFolder_, (cycle - (CyclesPerDay - 1)) * MsPerCycle, (cycle + 1) * MsPerCycle);
    note_->setText(QStringLiteral("Reading the logs\u2026"));
}

bool HistoryWindow::ReadingLogs() const {
    return loader_->Busy();
}

void HistoryWindow::takeLogs(const HeardLogRead& read) {
    history_.Merge(read.history);
    if (read.problems == 0)
        note_->clear();
    else
        note_->setText(QStringLiteral("%1 problem(s) reading the logs; the first: %2")
                           .arg(read.problems)
                           .arg(QString::fromStdString(read.firstProblem)));
    Refresh();
    // Emitted last, when the history is merged: HeardView redraws the map's rings from it in
    // answer.
    emit logsRead();
}

void HistoryWindow::Refresh() {
    grid_->Refresh();
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    // Cancel is the Escape key. Ctrl+W is tested by itself, since the platform's own Close
    // shortcut may be a different one.
    if (event->matches(QKeySequence::Cancel) || event->matches(QKeySequence::Close) ||
        (event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HistoryWindow::hideEvent(QHideEvent* event) {
    // Closed (not minimised): what a read under way gives is no longer wanted.
    if (!event->spontaneous()) {
        loader_->Discard();
        // After Discard takeLogs will not run for that read, so nothing else would remove this
        // note. A note about problems is left standing. The text must equal the one set in
        // ReadLogs.
        if (note_->text() == QStringLiteral("Reading the logs\u2026"))
            note_->clear();
    }
    QWidget::hideEvent(event);
}
