// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real progress status bar, counting its drawings, invalidations and reported percents.

#include "widgets/zarnsb.h"

#include <gtest/gtest.h>
#include <vector>

// Wraps the bar's virtual calls to count them, then passes each on to the real bar. The
// constructor takes the OnPercentChanged slot, so a test that sets its own handler loses both the
// list and the order check.
class SpyBar : public TZarnStatusBar {
public:
    explicit SpyBar(QWidget* parent = nullptr) : TZarnStatusBar(parent) {
        OnPercentChanged = [this](TZarnStatusBar* sender, int percent) {
            EXPECT_EQ(sender, this);
            EXPECT_EQ(drawings, drawingsBeforeReport + 1) << "reported before drawing";
            reported.push_back(percent);
        };
    }

    void Invalidate() override {
        ++invalidations;
        TZarnStatusBar::Invalidate();
    }
    // Leaves drawingsBeforeReport alone: after a reset, a report passes the handler's check only
    // once PaintBar has run again.
    void resetCounts() {
        drawings = invalidations = 0;
        reported.clear();
    }

    int drawings = 0;
    int invalidations = 0;
    std::vector<int> reported;

protected:
    void PaintBar(const TRect& rect) override {
        drawingsBeforeReport = drawings;
        ++drawings;
        TZarnStatusBar::PaintBar(rect);
    }

private:
    int drawingsBeforeReport = 0;
};
