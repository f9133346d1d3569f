/*
 * Holds the global window pointer and looks up popup menu check marks through it.
 */
#include "platform/main_form.h"

#include <QMenu>

TMainForm* Form1 = nullptr;

bool MenuItemChecked(int position) {
    if (!Form1 || !Form1->popupMenu())
        return false;
    const auto items = Form1->popupMenu()->actions();
    return position >= 0 && position < items.size() && items[position]->isChecked();
}
