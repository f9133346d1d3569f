#pragma once
// Placeholder until day/night shading lands: runs nothing.

#include "platform/clock.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>

class ShadeRunner : public QObject {
public:
    // Runs on the UI thread with each shaded map: it becomes the window's map and is drawn.
    using ShowShadedMap = std::function<void(QImage)>;

    ShadeRunner(const Clock&, QString, ShowShadedMap, QObject* parent = nullptr) : QObject(parent) {}
    // A run now, or when the one under way has ended.
    void Start() {}
    // Day/Night switched off: a result arriving before the next Start is dropped.
    void Discard() {}
};
