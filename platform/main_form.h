#pragma once
// The one main window as the parts outside app/ reach it. Form1 is set before the window's
// creation handler runs and cleared when the window goes.

class QMenu;

class TMainForm {
public:
    // The map's popup menu; its items are the switches, read by position.
    virtual QMenu* popupMenu() const = 0;

protected:
    ~TMainForm() = default;
};

extern TMainForm* Form1;

// Check mark of the popup menu item at this position; false when there is no window or item.
bool MenuItemChecked(int position);
