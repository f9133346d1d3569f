// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/status_bar_base.h"

#include <QEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyle>
#include <algorithm>

namespace {

// Paints the panels into a backing image and copies that image to the widget. A setter that
// changes something calls Invalidate, which marks the image stale and requests a paint; paintEvent
// then fits the image, lets paintPanels bring it up to date and copies it. Text panels are redrawn
// only when they differ from their entry in drawnText_, so a change the entry does not hold, such
// as colour or font, must also call forgetDrawnText. Drawing on the canvas between paints leaves
// stale_ alone and updates just its own rectangle.
constexpr int topStrip = 2;    // above the panels
constexpr int textPadding = 3; // between a text panel's edge and its text

} // namespace

void TStatusPanel::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    owner_.Invalidate();
}

void TStatusPanel::setAlignment(TAlignment alignment) {
    if (alignment == alignment_)
        return;
    alignment_ = alignment;
    owner_.Invalidate();
}

void TStatusPanel::setWidth(int width) {
    // Clamped before the comparison, so a negative width on a panel already at 0 changes nothing.
    width = std::max(0, width);
    if (width == width_)
        return;
    width_ = width;
    owner_.Invalidate();
}

void TStatusPanel::setStyle(TStatusPanelStyle style) {
    if (style == style_)
        return;
    style_ = style;
    owner_.Invalidate();
}

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent); // every pixel comes from the image
    canvas_.Font.Face = font();
    canvas_.setPalette(palette());
    // Drawing outside a paint goes to the screen by itself; a paint shows the image anyway.
    canvas_.OnChange = [this](const QRect& changed) {
        if (painting_)
            return;
        // Drawing may have covered a text panel's pixels; with its record kept, the next
        // paintPanels would leave that panel as it is.
        forgetDrawnText(changed);
        update(changed);
    };
    fitBacking();
}

TStatusBar::~TStatusBar() = default;

TStatusPanel* TStatusBar::AddPanel() {
    // PanelCount() is read before the push, so it is the new panel's index. The panels live on the
    // heap, so pointers handed out survive growth of the vector.
    panels_.push_back(std::unique_ptr<TStatusPanel>(new TStatusPanel(*this, PanelCount())));
    Invalidate();
    return panels_.back().get();
}

TStatusPanel* TStatusBar::Panel(int index) const {
    return index >= 0 && index < PanelCount() ? panels_[std::size_t(index)].get() : nullptr;
}

TRect TStatusBar::PanelRectOf(int index) const {
    if (!Panel(index))
        return {};
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += panels_[std::size_t(i)]->Width();
    const bool last = index == PanelCount() - 1;
    // With three panels of width 50 in a 400 x 20 bar, panel 2 gets {100, 2, 400, 20}. When the
    // earlier panels already overrun the bar, max keeps the last one at zero width instead of
    // inverted.
    const int right = last ? std::max(left, width()) : left + panels_[std::size_t(index)]->Width();
    return {left, topStrip, right, std::max(topStrip, height())};
}

void TStatusBar::setColor(TColor color) {
    if (color == color_)
        return;
    color_ = color;
    forgetDrawnText();
    Invalidate();
}

int TStatusBar::ScrollBarHeight() const {
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

void TStatusBar::Invalidate() {
    setStale();
    update();
}

// Until the paint, drawing on the canvas would only be painted over: it is skipped.
void TStatusBar::setStale() {
    stale_ = true;
    canvas_.setSkipDrawing(true);
}

void TStatusBar::forgetDrawnText(const QRect& area) {
    for (auto& drawn : drawnText_)
        if (drawn && (area.isNull() || area.intersects(ToQRect(drawn->rect))))
            drawn.reset();
}

void TStatusBar::DrawPanel(TStatusPanel* panel, const TRect& rect) {
    if (OnDrawPanel)
        OnDrawPanel(this, panel, rect);
    else
        canvas_.FillRect(rect);
}

void TStatusBar::paintEvent(QPaintEvent*) {
    // Also done here because the device pixel ratio can change without a resize.
    fitBacking();
    if (stale_) {
        stale_ = false;
        // Must come before paintPanels, whose own drawing would otherwise be skipped.
        canvas_.setSkipDrawing(false);
        paintPanels();
    }
    QPainter(this).drawImage(QPoint(0, 0), backing_);
}

void TStatusBar::resizeEvent(QResizeEvent*) {
    fitBacking();
}

void TStatusBar::changeEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::FontChange:
        canvas_.Font.Face = font();
        forgetDrawnText();
        Invalidate();
        break;
    case QEvent::PaletteChange:
        canvas_.setPalette(palette());
        forgetDrawnText();
        Invalidate();
        break;
    case QEvent::StyleChange:
        forgetDrawnText();
        Invalidate();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

// The strip above the panels and each panel fill their own part of the bar, so a text panel
// whose pixels are still those it would draw is left as it is.
void TStatusBar::paintPanels() {
    const QScopedValueRollback painting(painting_, true);
    TCanvasLock lock(canvas_);
    // Existing records are kept; panels added since the last paint get empty ones and so are
    // drawn.
    drawnText_.resize(panels_.size());
    canvas_.Brush = {color_, bsSolid};
    canvas_.FillRect({0, 0, width(), panels_.empty() ? height() : topStrip});
    for (const auto& panel : panels_) {
        const TRect rect = PanelRectOf(panel->Index());
        std::optional<DrawnText>& drawn = drawnText_[std::size_t(panel->Index())];
        if (panel->Style() == psOwnerDraw) {
            drawn.reset();
            canvas_.Brush = {color_, bsSolid};
            canvas_.FillRect(rect);
            canvas_.Font = {font(), clWindowText};
            canvas_.Brush = {clBtnFace, bsSolid};
            // Drops what the fills above recorded, so that the next call reports only what
            // DrawPanel touched.
            canvas_.TakeChanged();
            DrawPanel(panel.get(), rect);
            // A panel drawn beyond its own rectangle may have drawn over text panels.
            const QRect changed = canvas_.TakeChanged();
            if (!changed.isEmpty() && !ToQRect(rect).contains(changed))
                forgetDrawnText();
            continue;
        }
        const DrawnText now{panel->text_, rect, panel->Alignment()};
        // An empty record equals nothing, so a forgotten panel is drawn again.
        if (drawn == now)
            continue;
        canvas_.Font = {font(), clWindowText};
        canvas_.Brush = {clBtnFace, bsSolid};
        drawTextPanel(*panel, rect);
        drawn = now;
    }
    // Code that draws between paints finds this brush; TZarnStatusBar's edged bar relies on it.
    canvas_.Brush = {clBtnFace, bsSolid};
}

void TStatusBar::drawTextPanel(const TStatusPanel& panel, const TRect& rect) {
    canvas_.Brush.Color = color_;
    canvas_.FillRect(rect);
    canvas_.DrawEdge(rect, edSunkenOuter);
    const TRect inner{rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1};
    const QString& text = panel.text_;
    const int width = canvas_.TextWidth(text);
    int x = inner.Left + textPadding;
    // For a panel {0, 2, 50, 20} and text 20 wide, inner spans 1 to 49: x is 4 on the left, 49 - 3
    // - 20 = 26 on the right and 1 + 24 - 10 = 15 in the centre.
    if (panel.Alignment() == taRightJustify)
        x = inner.Right - textPadding - width;
    else if (panel.Alignment() == taCenter)
        x = inner.Left + (inner.Right - inner.Left) / 2 - width / 2;
    const int y = inner.Top + (inner.Bottom - inner.Top) / 2 - canvas_.TextHeight(text) / 2;
    canvas_.Brush.Style = bsClear;
    canvas_.TextReference = trTopLeft;
    canvas_.TextRect(inner, x, y, text);
}

void TStatusBar::fitBacking() {
    const qreal ratio = devicePixelRatioF();
    const QSize size = (QSizeF(this->size()) * ratio).toSize();
    // The image is not replaced while the canvas is locked; the next paintEvent checks again.
    if (canvas_.Locked() || (backing_.size() == size && backing_.devicePixelRatio() == ratio))
        return;
    backing_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    backing_.setDevicePixelRatio(ratio);
    forgetDrawnText();
    // Not Invalidate, since this also runs inside paintEvent, where update() would request yet
    // another paint.
    setStale();
}
