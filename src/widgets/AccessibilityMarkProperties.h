#pragma once

// The marks set on widgets (as properties), read by the accessibility interfaces and by the focus
// keeper.

#include <QObject>

namespace quillby::accessibility_marks {

inline constexpr char kHeading[] = "quillbyAccessibleHeading";
inline constexpr char kHidden[] = "quillbyAccessibleHidden";
inline constexpr char kCombined[] = "quillbyAccessibleCombined";
inline constexpr char kLink[] = "quillbyAccessibleLink";

inline bool isHidden(const QObject *object)
{
    return object && object->property(kHidden).toBool();
}

} // namespace quillby::accessibility_marks
