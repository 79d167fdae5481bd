#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace quillby {

class GSettingsBooleanWatch;

// Where the desktop keeps its own animation switches, read directly when the portal has no answer
// (a bare window manager, some KDE and Xfce set-ups).
struct DesktopAnimationSettings {
    // The GSettings schema with GNOME's boolean "enable-animations" (false: reduce); read only
    // when installed. Empty: not read.
    QString gnomeSchema;
    // KDE's kdeglobals file: "AnimationDurationFactor" of its [KDE] group at 0 (animations
    // "instant") reduces. Watched, so a change applies at once. Empty: not read.
    QString kdeGlobalsPath;

    // GNOME's interface schema and kdeglobals in the user's configuration folder.
    static DesktopAnimationSettings system();
};

// The desktop's "reduce motion" wish, followed while it changes. From the XDG desktop portal's
// settings (org.freedesktop.portal.Settings):
// - "org.freedesktop.appearance" "reduced-motion" (1: reduce, 0: no preference), where the
//   portal offers it;
// - otherwise GNOME's "org.gnome.desktop.interface" "enable-animations" (false: reduce).
// When the portal offers neither (or there is no portal), from the desktops' own settings
// (`DesktopAnimationSettings`): motion is reduced when GNOME's animations or KDE's are off.
// The portal is read asynchronously, the desktops' settings at once. Main thread only.
class ReducedMotionMonitor : public QObject {
    Q_OBJECT
public:
    static inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString kReducedMotionKey = QStringLiteral("reduced-motion");
    static inline const QString kGnomeInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
    static inline const QString kEnableAnimationsKey = QStringLiteral("enable-animations");

    explicit ReducedMotionMonitor(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QString service = kPortalService,
                                  DesktopAnimationSettings desktop = DesktopAnimationSettings::system(),
                                  QObject *parent = nullptr);
    ~ReducedMotionMonitor() override;

    bool reduceMotion() const;
    // True once the portal's first answer (or its absence) is known.
    bool hasAnswered() const { return answered_; }

signals:
    void reduceMotionChanged(bool reduce);
    // The first answer is in (whatever it said).
    void answered();

private slots:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void apply(const QString &nameSpace, const QString &key, const QVariant &value);
    // Runs `change` and reports a change of the outcome.
    template <typename Change>
    void changing(Change change);
    void watchKdeGlobals();
    void readKdeGlobals();

    QDBusConnection bus_;
    QString service_;
    std::optional<bool> appearanceReduce_;   // from org.freedesktop.appearance
    std::optional<bool> gnomeReduce_;        // from org.gnome.desktop.interface
    // The desktops' own settings, below the portal's.
    DesktopAnimationSettings desktop_;
    std::unique_ptr<GSettingsBooleanWatch> gnomeAnimations_;
    bool gnomeAnimationsOff_ = false;
    QFileSystemWatcher *kdeWatcher_ = nullptr;
    bool kdeAnimationsOff_ = false;
    bool answered_ = false;
};

} // namespace quillby
