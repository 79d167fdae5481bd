// GLib names a struct member "signals", which Qt defines as a keyword wherever its headers came first.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "platform/ReducedMotionMonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace quillby {
namespace {

using SettingsByNamespace = QMap<QString, QVariantMap>;

// No test here reads or writes the desktop's real settings: GSettings keeps them in memory for
// this process (set before anything asks GLib for its settings backend).
const bool inMemorySettings = [] {
    // The lambda runs while this file's statics are initialized, so the variable is already set
    // when the first test body runs.
    qputenv("GSETTINGS_BACKEND", "memory");
    return true;
}();

// An XDG desktop portal with only its Settings interface, on a connection of its own under a
// unique name. ReadAll answers from `settings` (only the namespaces asked for); change()
// updates a value and sends SettingChanged as the portal does.
class FakeSettingsPortal {
public:
    // Each portal gets fresh random connection and service names, so fixtures never meet one
    // another's portal on the shared session bus. The initializers run in the order the members
    // are declared below: connectionName_ must come before connection_, and connection_ before
    // object_.
    FakeSettingsPortal()
        : connectionName_(QStringLiteral("quillby-fake-portal-") + QUuid::createUuid().toString(QUuid::Id128)),
          service_(QStringLiteral("org.quillby.test.Portal.u") + QUuid::createUuid().toString(QUuid::Id128)),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)),
          object_(std::make_unique<Object>(*this))
    {
        // Marshals SettingsByNamespace as a dictionary of string to dictionary of variants;
        // without this registration the ReadAll reply built from it could not be sent.
        qDBusRegisterMetaType<SettingsByNamespace>();
        // The object is reachable on this connection from now on, but it can only be found by
        // service name once start() has claimed one.
        connection_.registerVirtualObject(ReducedMotionMonitor::kPortalPath, object_.get());
    }
    ~FakeSettingsPortal()
    {
        // Undoes the constructor and start() in reverse order, then drops the private connection
        // by the name it was opened under.
        connection_.unregisterObject(ReducedMotionMonitor::kPortalPath);
        connection_.unregisterService(service_);
        QDBusConnection::disconnectFromBus(connectionName_);
    }
    // Fails if the name cannot be claimed on the bus; SetUp asserts on it.
    bool start() { return connection_.registerService(service_); }
    const QString &service() const { return service_; }

    void change(const QString &nameSpace, const QString &key, const QVariant &value)
    {
        // The stored map is updated before the signal goes out, so a ReadAll made after the signal
        // agrees with it.
        settings[nameSpace][key] = value;
        QDBusMessage signal = QDBusMessage::createSignal(ReducedMotionMonitor::kPortalPath,
                                                         ReducedMotionMonitor::kSettingsInterface,
                                                         QStringLiteral("SettingChanged"));
        // The value is wrapped in a QDBusVariant so it travels as a variant, after the namespace
        // and key strings, as SettingChanged carries it.
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        connection_.send(signal);
    }

    SettingsByNamespace settings;
    // Counts handled ReadAll calls, letting a test tell whether the monitor followed a change
    // through the signal or asked again.
    int reads = 0;

private:
    class Object final : public QDBusVirtualObject {
    public:
        explicit Object(FakeSettingsPortal &portal) : portal_(portal) {}
        // Offers no introspection data; only direct calls are served.
        QString introspect(const QString &) const override { return {}; }
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
        {
            // Every other interface or method gets an UnknownMethod error, and true is returned so
            // no second reply is sent for the same call.
            if (message.interface() != ReducedMotionMonitor::kSettingsInterface || message.member() != QLatin1String("ReadAll")) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), {}));
                return true;
            }
            ++portal_.reads;
            SettingsByNamespace answer;
            // Argument 0 is the list of namespaces asked for. Namespaces the portal does not hold
            // are left out, so with nothing stored the answer is an empty dictionary.
            for (const QString &space : message.arguments().value(0).toStringList()) {
                if (portal_.settings.contains(space)) {
                    answer.insert(space, portal_.settings.value(space));
                }
            }
            connection.send(message.createReply(QVariant::fromValue(answer)));
            return true;
        }

    private:
        FakeSettingsPortal &portal_;
    };

    QString connectionName_;
    QString service_;
    QDBusConnection connection_;
    std::unique_ptr<Object> object_;
};

// Gives each test its own fake portal and an empty DesktopAnimationSettings; a test fills either
// one before it calls makeMonitor().
class ReducedMotionMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a session bus the fake portal has nowhere to live, so the test is skipped rather
        // than failed.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "needs a session bus";
        }
        ASSERT_TRUE(portal.start());
    }
    // Returns only after the monitor has emitted answered, or after 30 seconds. EXPECT is used
    // because ASSERT cannot appear in a function that returns a value.
    std::unique_ptr<ReducedMotionMonitor> makeMonitor()
    {
        // The fake's unique service name stands where the portal's usual service name would go.
        auto monitor = std::make_unique<ReducedMotionMonitor>(QDBusConnection::sessionBus(), portal.service(), desktop);
        QSignalSpy answered(monitor.get(), &ReducedMotionMonitor::answered);
        EXPECT_TRUE(answered.wait(30000));
        return monitor;
    }

    FakeSettingsPortal portal;
    DesktopAnimationSettings desktop;   // none unless a test names them
};

TEST_F(ReducedMotionMonitorTest, FollowsGnomeAnimationsSwitch)
{
    // The GNOME switch alone, turned off, must mean reduced motion.
    portal.settings[ReducedMotionMonitor::kGnomeInterfaceNamespace][ReducedMotionMonitor::kEnableAnimationsKey] = false;
    auto monitor = makeMonitor();
    EXPECT_TRUE(monitor->reduceMotion());
    // Exactly one ReadAll at start.
    EXPECT_EQ(portal.reads, 1);

    QSignalSpy changes(monitor.get(), &ReducedMotionMonitor::reduceMotionChanged);
    // A setting of no interest comes and goes unnoticed.
    portal.change(ReducedMotionMonitor::kAppearanceNamespace, QStringLiteral("color-scheme"), 1u);
    portal.change(ReducedMotionMonitor::kGnomeInterfaceNamespace, ReducedMotionMonitor::kEnableAnimationsKey, true);
    ASSERT_TRUE(changes.wait(30000));
    EXPECT_FALSE(monitor->reduceMotion());
    // The signal's argument carries the new value.
    EXPECT_EQ(changes.takeFirst().at(0).toBool(), false);
    // Still one ReadAll: the new value came from the signal alone.
    EXPECT_EQ(portal.reads, 1);   // followed through the signal, not asked again
}

TEST_F(ReducedMotionMonitorTest, AppearanceSettingWinsWhereThePortalOffersIt)
{
    portal.settings[ReducedMotionMonitor::kGnomeInterfaceNamespace][ReducedMotionMonitor::kEnableAnimationsKey] = true;
    // The appearance key set to 1 must outweigh animations that are switched on.
    portal.settings[ReducedMotionMonitor::kAppearanceNamespace][ReducedMotionMonitor::kReducedMotionKey] = 1u;
    auto monitor = makeMonitor();
    EXPECT_TRUE(monitor->reduceMotion());

    QSignalSpy changes(monitor.get(), &ReducedMotionMonitor::reduceMotionChanged);
    // Setting the appearance key to 0 must turn reduced motion off, even though it still outweighs
    // the GNOME switch.
    portal.change(ReducedMotionMonitor::kAppearanceNamespace, ReducedMotionMonitor::kReducedMotionKey, 0u);
    ASSERT_TRUE(changes.wait(30000));
    EXPECT_FALSE(monitor->reduceMotion());
}

// With neither portal nor desktop settings, motion stays full.
TEST_F(ReducedMotionMonitorTest, NeitherSettingMeansFullMotion)
{
    auto monitor = makeMonitor();
    EXPECT_FALSE(monitor->reduceMotion());
}

TEST(ReducedMotionMonitorWithoutPortal, MissingPortalIsTolerated)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs a session bus";
    }
    // No one owns this random service name, yet answered must still come, with full motion.
    ReducedMotionMonitor monitor(QDBusConnection::sessionBus(),
                                 QStringLiteral("org.quillby.test.NoPortal.u") + QUuid::createUuid().toString(QUuid::Id128),
                                 DesktopAnimationSettings{});
    QSignalSpy answered(&monitor, &ReducedMotionMonitor::answered);
    ASSERT_TRUE(answered.wait(30000));
    EXPECT_FALSE(monitor.reduceMotion());

    // A connection under a name never connected to any bus: the monitor is expected to have
    // answered already in its constructor, with nothing to wait for.
    ReducedMotionMonitor noBus(QDBusConnection(QStringLiteral("quillby-no-such-bus")), ReducedMotionMonitor::kPortalService,
                               DesktopAnimationSettings{});
    EXPECT_TRUE(noBus.hasAnswered());
    EXPECT_FALSE(noBus.reduceMotion());
}

// GNOME's own switch, where no portal answers: read at start and followed live.
class GnomeAnimationsWithoutPortal : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)inMemorySettings;
        // g_settings_new aborts the process when its schema is missing, so the schema's presence
        // is checked first and the test stops with a message instead.
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
        ASSERT_TRUE(schema) << "the GNOME desktop schemas (gsettings-desktop-schemas) are not installed";
        // Only the schema's presence was needed, so the looked-up schema is released at once.
        g_settings_schema_unref(schema);
        settings = g_settings_new("org.gnome.desktop.interface");
    }
    void TearDown() override
    {
        if (settings) {
            // Reset so the in-memory value set by a test does not reach later tests in this
            // process.
            g_settings_reset(settings, "enable-animations");
            g_object_unref(settings);
        }
    }
    static QString noPortal() { return QStringLiteral("org.quillby.test.NoPortal.u") + QUuid::createUuid().toString(QUuid::Id128); }

    GSettings *settings = nullptr;
};

TEST_F(GnomeAnimationsWithoutPortal, AnimationsOffReduceMotionLive)
{
    DesktopAnimationSettings desktop;
    desktop.gnomeSchema = ReducedMotionMonitor::kGnomeInterfaceNamespace;
    // Set before the monitor exists, so the value must be read at construction.
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    // Without a bus at all, too: the desktop's setting is read at once.
    ReducedMotionMonitor monitor(QDBusConnection(QStringLiteral("quillby-no-such-bus")), noPortal(), desktop);
    EXPECT_TRUE(monitor.reduceMotion());

    QSignalSpy changes(&monitor, &ReducedMotionMonitor::reduceMotionChanged);
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    // Accepts a change signal already delivered before the wait begins, then waits for one
    // otherwise.
    ASSERT_TRUE(changes.count() == 1 || changes.wait(30000));
    EXPECT_FALSE(monitor.reduceMotion());
    EXPECT_EQ(changes.takeFirst().at(0).toBool(), false);

    // A schema that is not installed is no source (and no crash).
    desktop.gnomeSchema = QStringLiteral("org.quillby.test.NoSuchSchema");
    // With a schema that is not installed, the monitor must report full motion instead of
    // aborting.
    ReducedMotionMonitor missing(QDBusConnection(QStringLiteral("quillby-no-such-bus")), noPortal(), desktop);
    EXPECT_FALSE(missing.reduceMotion());
}

TEST_F(ReducedMotionMonitorTest, PortalAnswerWinsOverTheDesktopsOwnSettings)
{
    // This fixture does not check for the GNOME schemas, so the check is repeated here before
    // g_settings_new.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    ASSERT_TRUE(schema) << "the GNOME desktop schemas (gsettings-desktop-schemas) are not installed";
    g_settings_schema_unref(schema);
    GSettings *settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    desktop.gnomeSchema = ReducedMotionMonitor::kGnomeInterfaceNamespace;
    // The portal answers 0, which must outweigh the desktop's own switch that is off.
    portal.settings[ReducedMotionMonitor::kAppearanceNamespace][ReducedMotionMonitor::kReducedMotionKey] = 0u;
    auto monitor = makeMonitor();
    EXPECT_FALSE(monitor->reduceMotion());
    g_settings_reset(settings, "enable-animations");
    g_object_unref(settings);
}

// KDE's animation speed in kdeglobals, where no portal answers: "instant" (factor 0) reduces;
// the file is followed as KConfig rewrites it (a new file renamed over the old one).
TEST(KdeAnimationsWithoutPortal, InstantAnimationsReduceMotionLive)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    DesktopAnimationSettings desktop;
    desktop.kdeGlobalsPath = config.filePath(QStringLiteral("kdeglobals"));
    // QSaveFile writes a temporary file and renames it over the target on commit, the replacement
    // the monitor has to follow. ASSERT inside the lambda returns only from the lambda.
    const auto write = [&](const QByteArray &contents) {
        QSaveFile file(desktop.kdeGlobalsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        ASSERT_TRUE(file.commit());
    };
    // No file yet: KDE's default animates.
    ReducedMotionMonitor monitor(QDBusConnection(QStringLiteral("quillby-no-such-bus")), ReducedMotionMonitor::kPortalService,
                                 desktop);
    EXPECT_FALSE(monitor.reduceMotion());

    QSignalSpy changes(&monitor, &ReducedMotionMonitor::reduceMotionChanged);
    // Only the [KDE] group counts: its key, written with the [$i] suffix, is 0, while the 1 under
    // [General] is ignored.
    write("[General]\nAnimationDurationFactor=1\n\n[KDE]\nLookAndFeelPackage=org.kde.breeze.desktop\n"
          "AnimationDurationFactor[$i]=0\n");
    ASSERT_TRUE(changes.wait(30000));
    EXPECT_TRUE(monitor.reduceMotion());

    // Slower or faster animations are still animations; the file is watched after a replace.
    write("[KDE]\nAnimationDurationFactor=0.5\n");
    ASSERT_TRUE(changes.wait(30000));
    EXPECT_FALSE(monitor.reduceMotion());

    // The same key in another group says nothing.
    write("[General]\nAnimationDurationFactor=0\n");
    // A new monitor reads the file at construction: a 0 only under [General] must not reduce
    // motion.
    ReducedMotionMonitor elsewhere(QDBusConnection(QStringLiteral("quillby-no-such-bus")), ReducedMotionMonitor::kPortalService,
                                   desktop);
    EXPECT_FALSE(elsewhere.reduceMotion());
}

} // namespace
} // namespace quillby
