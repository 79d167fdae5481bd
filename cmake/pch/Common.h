// Precompiled for every target: the standard library, Qt Core, QCoro and JSON headers that most
// sources include. Only headers of libraries on every target's include path belong here, and
// never one of ours, so a source still has to include what it uses for its own build to pass
// the layering check. Widgets and test headers are added when the target can see them.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#if __has_include(<QCoroTask>)
#include <QCoroTask>
#endif

#include <nlohmann/json.hpp>

#if __has_include(<QWidget>)
#include <QAccessible>
#include <QApplication>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#endif
