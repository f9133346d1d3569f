#pragma once
// Placeholder until the progress status bar lands: panels of plain text, panel 0 shows Caption.

#include <QStatusBar>
#include <QLabel>
#include <QString>
#include <vector>

enum TShowStyle : unsigned char { ssNone, ssPercent, ssText, ssBoth };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TStatusPanel {
public:
    explicit TStatusPanel(QLabel* label) : label_(label) {}
    QString Text() const { return label_->text(); }
    void setText(const QString& t) { label_->setText(t); }
    void setWidth(int w) { label_->setMinimumWidth(w); }
    void setAlignment(TAlignment a) {
        label_->setAlignment(a == taCenter ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    QLabel* label_;
};

class TZarnStatusBar : public QWidget {
public:
    using enum TShowStyle;
    explicit TZarnStatusBar(QWidget* parent = nullptr) : QWidget(parent) {}
    TStatusPanel* AddPanel() {
        auto* l = new QLabel(this);
        l->setGeometry(int(panels_.size()) * 120, 0, 120, 19);
        l->show();
        panels_.emplace_back(l);
        return &panels_.back();
    }
    TStatusPanel* Panel(int i) { return &panels_.at(i); }
    QString Caption() const { return caption_; }
    void setCaption(const QString& c) { caption_ = c; if (!panels_.empty()) panels_[0].setText(c); }
    int Position() const { return position_; }
    void setPosition(int p) { position_ = p < min_ ? min_ : p > max_ ? max_ : p; }
    int Min() const { return min_; }
    void setMin(int v) { if (v < max_) min_ = v; }
    int Max() const { return max_; }
    void setMax(int v) { if (v > min_) max_ = v; }
    void setPanelNumber(int) {}
    void setCaptionStyle(TShowStyle) {}

private:
    std::vector<TStatusPanel> panels_;
    QString caption_;
    int position_ = 0, min_ = 0, max_ = 100;
};
