/*
 * Decides whether motion should be reduced from three sources, in this order: the portal's
 * appearance key, then the portal's GNOME key, then the desktops' own switches (a GSettings watch
 * and a parsed kdeglobals file). The constructor reads the desktop switches at once, subscribes to
 * SettingChanged and sends one asynchronous ReadAll. Its answer fills only the namespaces that no
 * signal has set meanwhile, then marks the monitor answered. Each update compares reduceMotion()
 * before and after, either through changing() or through the same check in the ReadAll handler,
 * and emits reduceMotionChanged only when the combined result really flips.
 */
#include "platform/ReducedMotionMonitor.h"

#include "platform/GSettingsBooleanWatch.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMap>
#include <QStandardPaths>

namespace quillby {

namespace {

using SettingsByNamespace = QMap<QString, QVariantMap>;

void registerTypes()
{
    // The static local's initializer runs once, on the first call, so later monitors do not
    // register the types again.
    static const bool registered = [] {
        // QtDBus matches the SettingChanged slot by its parameter types: QDBusVariant must be
        // known before the first connection, or the slot is not found and no change arrives.
        qRegisterMetaType<QDBusVariant>();
        // Lets qdbus_cast turn ReadAll's a{sa{sv}} reply into maps from namespace to key to value.
        qDBusRegisterMetaType<SettingsByNamespace>();
        return true;
    }();
    (void)registered;
}

// A value of a{sv} may still be wrapped (some portals wrap each value once more).
QVariant unwrapped(QVariant value)
{
    // Peels one variant layer per pass until a plain value remains; a value that is not a
    // QDBusVariant comes back unchanged.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// KDE turns animations off with an animation duration factor of 0 ("instant"). kdeglobals is a
// KConfig file: groups in brackets, keys possibly followed by a marker such as "[$i]", comments
// after '#'. Only [KDE] AnimationDurationFactor is read.
bool kdeAnimationsOff(const QByteArray &contents)
{
    bool inKdeGroup = false;
    bool off = false;
    for (const QByteArray &rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[')) {
            const qsizetype end = line.indexOf(']');
            // A header line ends the previous group: "[KDE]" gives end 4 and mid(1, 3) == "KDE",
            // so the group is entered; any other name, or "[]", leaves it.
            inKdeGroup = end > 0 && line.mid(1, end - 1) == "KDE";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inKdeGroup || equals < 0) {
            continue;
        }
        QByteArray key = line.left(equals).trimmed();
        // Drops a marker, so "AnimationDurationFactor[$i]" is compared as the bare key.
        if (const qsizetype marker = key.indexOf('['); marker >= 0) {
            key.truncate(marker);
        }
        if (key.trimmed() != "AnimationDurationFactor") {
            continue;
        }
        bool ok = false;
        // A value that does not parse (ok false) counts as not off; "0" or "0.0" turns animations
        // off, "0.5" does not.
        const double factor = line.mid(equals + 1).trimmed().toDouble(&ok);
        off = ok && factor == 0;   // the last one in the file counts, as KConfig reads it
    }
    return off;
}

} // namespace

template <typename Change>
void ReducedMotionMonitor::changing(Change change)
{
    // A change hidden by a higher source emits nothing: if KDE's switch flips while the portal has
    // answered, reduceMotion() is the same before and after.
    const bool before = reduceMotion();
    change();
    if (reduceMotion() != before) {
        emit reduceMotionChanged(reduceMotion());
    }
}

DesktopAnimationSettings DesktopAnimationSettings::system()
{
    DesktopAnimationSettings settings;
    settings.gnomeSchema = ReducedMotionMonitor::kGnomeInterfaceNamespace;
    // writableLocation may return empty; kdeGlobalsPath then stays empty and KDE's file is never
    // read.
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!configHome.isEmpty()) {
        settings.kdeGlobalsPath = QDir(configHome).filePath(QStringLiteral("kdeglobals"));
    }
    return settings;
}

ReducedMotionMonitor::ReducedMotionMonitor(QDBusConnection bus, QString service, DesktopAnimationSettings desktop,
                                           QObject *parent)
    : QObject(parent), bus_(std::move(bus)), service_(std::move(service)), desktop_(std::move(desktop))
{
    registerTypes();
    if (!desktop_.gnomeSchema.isEmpty()) {
        gnomeAnimations_ = GSettingsBooleanWatch::create(
            desktop_.gnomeSchema.toStdString(), kEnableAnimationsKey.toStdString(), [this](bool enabled) {
                changing([&] { gnomeAnimationsOff_ = !enabled; });
            });
        // A null watch leaves gnomeAnimationsOff_ false, so GNOME then counts as animating.
        gnomeAnimationsOff_ = gnomeAnimations_ && !gnomeAnimations_->value();
    }
    if (!desktop_.kdeGlobalsPath.isEmpty()) {
        kdeWatcher_ = new QFileSystemWatcher(this);
        // KConfig replaces the file (a new file renamed over it): its folder says so, and the
        // new file is watched again.
        connect(kdeWatcher_, &QFileSystemWatcher::fileChanged, this, [this] { changing([this] { readKdeGlobals(); }); });
        connect(kdeWatcher_, &QFileSystemWatcher::directoryChanged, this,
                [this] { changing([this] { readKdeGlobals(); }); });
        // Read directly rather than through changing(): nothing can be connected to the signal
        // yet. The read also installs the watches.
        readKdeGlobals();
    }
    if (!bus_.isConnected()) {
        // With no bus there is no portal answer to wait for, so the monitor counts as answered at
        // once and uses only the desktop switches; answered() is not emitted.
        answered_ = true;
        return;
    }
    // Subscribing before ReadAll is sent means a change made between the read and its answer still
    // arrives.
    bus_.connect(service_, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));

    QDBusMessage read = QDBusMessage::createMethodCall(service_, kPortalPath, kSettingsInterface, QStringLiteral("ReadAll"));
    // Only the two namespaces that apply() reads are requested.
    read << QStringList{kAppearanceNamespace, kGnomeInterfaceNamespace};
    auto *pending = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        // deleteLater, because the watcher is still inside its own finished signal.
        call->deleteLater();
        const bool before = reduceMotion();
        const QDBusMessage reply = call->reply();
        // An error reply (no portal, no such method) or an empty one applies nothing, but the
        // monitor still becomes answered.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const auto settings = qdbus_cast<SettingsByNamespace>(reply.arguments().constFirst());
            for (auto space = settings.constBegin(); space != settings.constEnd(); ++space) {
                for (auto entry = space.value().constBegin(); entry != space.value().constEnd(); ++entry) {
                    // A SettingChanged that came in meanwhile is newer than this answer.
                    const bool appearance = space.key() == kAppearanceNamespace;
                    // The skip covers a whole namespace: once a signal has set its optional, every
                    // ReadAll entry of that namespace is ignored.
                    if ((appearance && appearanceReduce_) || (!appearance && gnomeReduce_)) {
                        continue;
                    }
                    apply(space.key(), entry.key(), entry.value());
                }
            }
        }
        // Set before the signals so that their handlers already see hasAnswered() true.
        answered_ = true;
        if (reduceMotion() != before) {
            emit reduceMotionChanged(reduceMotion());
        }
        emit answered();
    });
}

ReducedMotionMonitor::~ReducedMotionMonitor() = default;

bool ReducedMotionMonitor::reduceMotion() const
{
    // A portal appearance value overrides everything below it, even false: with reduced-motion 0
    // and KDE's factor 0, the result is still false.
    if (appearanceReduce_) {
        return *appearanceReduce_;
    }
    if (gnomeReduce_) {
        return *gnomeReduce_;
    }
    // With no portal value, either desktop switch being off is enough.
    return gnomeAnimationsOff_ || kdeAnimationsOff_;
}

void ReducedMotionMonitor::watchKdeGlobals()
{
    const QString folder = QFileInfo(desktop_.kdeGlobalsPath).absolutePath();
    // Paths already watched are not added twice; the file is added only once it exists, so a
    // kdeglobals made later is noticed through its folder.
    if (!kdeWatcher_->directories().contains(folder) && QFileInfo(folder).isDir()) {
        kdeWatcher_->addPath(folder);
    }
    if (!kdeWatcher_->files().contains(desktop_.kdeGlobalsPath) && QFileInfo::exists(desktop_.kdeGlobalsPath)) {
        kdeWatcher_->addPath(desktop_.kdeGlobalsPath);
    }
}

void ReducedMotionMonitor::readKdeGlobals()
{
    // Watching again on each read puts the file back after a rename has dropped it from the
    // watcher.
    watchKdeGlobals();
    // At most 1 MiB (1 << 20 bytes) is parsed; a key further on is not seen.
    QFile file(desktop_.kdeGlobalsPath);
    // A missing or unreadable file holds no wish: KDE's default animates.
    kdeAnimationsOff_ = file.open(QIODevice::ReadOnly) && kdeAnimationsOff(file.read(1 << 20));
}

void ReducedMotionMonitor::apply(const QString &nameSpace, const QString &key, const QVariant &raw)
{
    const QVariant value = unwrapped(raw);
    if (nameSpace == kAppearanceNamespace && key == kReducedMotionKey) {
        bool ok = false;
        // Any value that converts to an unsigned number is accepted: 1 reduces, 0 or any other
        // number does not. A value that does not convert leaves the earlier state, which may still
        // be unset.
        const uint preference = value.toUInt(&ok);
        if (ok) {
            appearanceReduce_ = preference == 1;
        }
    } else if (nameSpace == kGnomeInterfaceNamespace && key == kEnableAnimationsKey) {
        // Only a real bool is accepted; a string or a number is ignored rather than coerced.
        if (value.metaType().id() == QMetaType::Bool) {
            gnomeReduce_ = !value.toBool();
        }
    }
}

void ReducedMotionMonitor::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    // The value is unwrapped inside apply(), which covers portals that nest it once more.
    changing([&] { apply(nameSpace, key, value.variant()); });
}

} // namespace quillby
