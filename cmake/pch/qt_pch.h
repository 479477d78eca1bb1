// Precompiled once for the Qt side (cmake/QivPch.cmake): Qt headers nearly
// every source of the Qt libraries and their tests includes. Kept small: a
// bigger header costs more to load in each source than it saves.
#pragma once
#include <QDebug>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>
