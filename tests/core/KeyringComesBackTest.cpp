// A keyring daemon that restarts, goes away or stops answering while the configuration is read
// at start: the configuration is read as soon as the keyring answers again, never only at the end
// of a back-off pause. Each case runs this test program again on a session bus of its own
// (without service activation, so nothing starts a keyring behind the test's back), with a
// gnome-keyring-daemon that the child starts, stops and kills itself.
//
// Two things bring a connection the daemon no longer knows back: the keyring thread drops it
// before a job when the keyring's owner on the bus changed, and runs a job that failed that way
// once more on a fresh one. Each has a case of its own that the other does not cover.
#include "core/AppNotifications.h"
#include "core/ConfigurationManager.h"
#include "core/KeychainItemStore.h"
#include "core/SecretServiceWatcher.h"

#include "fakes/FakeClock.h"
#include "fakes/TaskRunner.h"
#include "fakes/VirtualTimeSleeper.h"
#include "fakes/WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// GLib names a struct member "signals", which Qt defines as a keyword wherever its headers came first.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <chrono>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace quillby {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

QString secretServiceOwner()
{
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(kSecretService);
    return owner.isValid() ? owner.value() : QString();
}

pid_t secretServicePid()
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(kSecretService);
    return pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
}

// Starts an unlocked daemon (the keyring file of this HOME) and waits until it owns its name.
bool startKeyring()
{
    QProcess start;
    start.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                       QStringLiteral("printf pw | gnome-keyring-daemon --unlock --components=secrets")});
    return start.waitForFinished(test::scaledTimeoutMs(10'000)) && start.exitCode() == 0 &&
           waitUntil([] { return !secretServiceOwner().isEmpty(); });
}

bool stopKeyring()
{
    const pid_t pid = secretServicePid();
    return pid > 0 && ::kill(pid, SIGTERM) == 0 && waitUntil([] { return secretServiceOwner().isEmpty(); });
}

// The errors the keyring sends, as dbus-monitor sees them.
class KeyringErrorWatch {
public:
    KeyringErrorWatch()
    {
        monitor_.setProcessChannelMode(QProcess::MergedChannels);
        monitor_.start(QStringLiteral("dbus-monitor"),
                       {QStringLiteral("--session"), QStringLiteral("type='error'"),
                        QStringLiteral("type='method_call',member='NameHasOwner'")});
    }
    ~KeyringErrorWatch()
    {
        monitor_.kill();
        monitor_.waitForFinished();
    }
    // Whether the monitor has seen everything sent on the bus so far.
    bool caughtUp()
    {
        // Asked again until seen: the first ones may come before the monitor listens.
        const QString mark = QStringLiteral("quillby.monitor.mark%1").arg(++marks_);
        return waitUntil([&] {
            QDBusConnection::sessionBus().interface()->isServiceRegistered(mark);
            monitor_.waitForReadyRead(20);
            output_ += QString::fromUtf8(monitor_.readAll());
            return output_.contains(mark);
        });
    }
    int sessionErrors() const
    {
        return static_cast<int>(output_.count(QStringLiteral("org.freedesktop.Secret.Error.NoSession")));
    }

private:
    QProcess monitor_;
    QString output_;
    int marks_ = 0;
};

// Closes every transfer session this process holds with the keyring, through the bus connection
// libsecret uses (the process's shared GDBus one): the daemon then no longer knows libsecret's
// session, as after a restart the keyring thread did not see.
bool closeKeyringSessions()
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    const char *parent = "/org/freedesktop/secrets/session";
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", parent, "org.freedesktop.DBus.Introspectable",
                                                  "Introspect", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, &error);
    int closed = 0;
    if (reply) {
        const char *xml = nullptr;
        g_variant_get(reply, "(&s)", &xml);
        GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
        for (GDBusNodeInfo **child = node ? node->nodes : nullptr; child && *child; ++child) {
            const std::string path = std::string(parent) + "/" + (*child)->path;
            GVariant *done = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path.c_str(),
                                                         "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                                                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (done) {
                ++closed;
                g_variant_unref(done);
            }
        }
        if (node) {
            g_dbus_node_info_unref(node);
        }
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return closed > 0;
}

AppConfiguration storedAccount()
{
    AppConfiguration configuration;
    configuration.account.username = "person@example.com";
    configuration.account.password = "secret";
    configuration.account.region = "us";
    configuration.app.measurementUnit = "mg/dL";
    return configuration;
}

// The child: one scenario, named in QUILLBY_KEYRING_COMES_BACK.
TEST(KeychainItemStoreProbe, KeyringComesBack)
{
    const QByteArray scenario = qgetenv("QUILLBY_KEYRING_COMES_BACK");
    if (scenario.isEmpty()) {
        GTEST_SKIP() << "only runs as the child of the keyring recovery tests";
    }
    ASSERT_TRUE(startKeyring());
    // The program has spoken to this daemon before (libsecret keeps its session with it).
    auto item = std::make_shared<KeychainItemStore>(QString::fromLatin1(ConfigurationKeychainStore::kService),
                                                    QString::fromLatin1(ConfigurationKeychainStore::kAccount), 3s);
    ASSERT_EQ(item->write(QByteArray::fromStdString(storedAccount().encode())), keychain_status::success);

    QTemporaryDir settings;
    auto clock = std::make_shared<test::FakeClock>(1'800'000'000.0);
    // Virtual time that the test never moves: a pause of the back-off never ends, so only the
    // keyring's own answer can bring the configuration.
    auto sleeper = std::make_shared<test::VirtualTimeSleeper>(*clock);
    AppNotifications notifications;
    SecretServiceWatcher watcher(SecretServiceWatcher::kDefaultService, /*slowAnswerMs=*/0);
    ConfigurationManager manager(item, std::make_shared<QSettings>(settings.filePath(QStringLiteral("q.conf")), QSettings::IniFormat),
                                 QLocale(QLocale::English, QLocale::UnitedStates), clock, sleeper, notifications);
    manager.watchKeyring(&watcher);
    const auto hasAccount = [&manager] {
        return manager.configuration() && !manager.configurationLoadFailed() &&
               manager.configuration()->account == storedAccount().account;
    };

    if (scenario == "restarted") {
        // The daemon restarted before the first read: the first read already finds the item,
        // and a save goes through. The new daemon is spoken to on a new session from the first
        // call on: it never has to refuse one made on the old daemon's session.
        KeyringErrorWatch errors;
        ASSERT_TRUE(errors.caughtUp());
        ASSERT_TRUE(stopKeyring());
        ASSERT_TRUE(startKeyring());
        test::runTask(manager.loadConfiguration());
        EXPECT_TRUE(hasAccount());
        AppConfiguration changed = storedAccount();
        changed.app.measurementUnit = "mmol/L";
        test::runTask(manager.updateConfiguration([changed](const auto &) { return changed; }));
        EXPECT_EQ(manager.configuration()->app.measurementUnit, "mmol/L");
        ASSERT_TRUE(errors.caughtUp());
        EXPECT_EQ(errors.sessionErrors(), 0);
    } else if (scenario == "session lost") {
        // The daemon no longer knows the session while its owner on the bus stays the same (a
        // restart between the owner's check and the call looks the same): the call that fails
        // for it is made once more on a fresh session, and the configuration is read at once.
        KeyringErrorWatch errors;
        ASSERT_TRUE(errors.caughtUp());
        ASSERT_TRUE(closeKeyringSessions());
        test::runTask(manager.loadConfiguration());
        EXPECT_TRUE(hasAccount());
        ASSERT_TRUE(errors.caughtUp());
        EXPECT_EQ(errors.sessionErrors(), 1);   // the session was really lost
    } else if (scenario == "absent") {
        ASSERT_TRUE(stopKeyring());
        test::runTask(manager.loadConfiguration());
        ASSERT_TRUE(manager.isWaitingForKeyring());
        ASSERT_TRUE(startKeyring());
        EXPECT_TRUE(waitUntil(hasAccount));
    } else if (scenario == "stopped") {
        const pid_t pid = secretServicePid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        test::runTask(manager.loadConfiguration());   // times out after 3 s
        ASSERT_TRUE(manager.isWaitingForKeyring());
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        EXPECT_TRUE(waitUntil(hasAccount));
    } else {
        FAIL() << "unknown scenario " << scenario.constData();
    }
    stopKeyring();
}

// Runs the child on a bus of its own; returns its output, with `passed` set when its test passed.
QString runChild(const QString &scenario, bool &passed)
{
    passed = false;
    QTemporaryDir home;
    QFile config(home.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        return QStringLiteral("no bus configuration");
    }
    // A session bus without service directories: nobody starts a keyring on demand.
    config.write(QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n").arg(home.path()).toUtf8());
    config.close();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLBY_KEYRING_COMES_BACK"), scenario);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.remove(QStringLiteral("DISPLAY"));   // no unlock prompt can be shown
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier([] { ::setsid(); });
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=KeychainItemStoreProbe.KeyringComesBack")});
    if (!child.waitForFinished(test::scaledTimeoutMs(90'000))) {
        ::kill(-static_cast<pid_t>(child.processId()), SIGKILL);
        child.waitForFinished();
        return QStringLiteral("the child did not finish: ") + QString::fromUtf8(child.readAll());
    }
    const QString output = QString::fromUtf8(child.readAll());
    passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
             output.contains(QStringLiteral("[  PASSED  ] 1 test"));
    return output;
}

TEST(KeyringComesBack, ConfigurationIsReadAsSoonAsTheKeyringAnswersAgain)
{
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") || qEnvironmentVariableIsSet("QUILLBY_KEYRING_COMES_BACK")) {
        GTEST_SKIP() << "needs a desktop session (scripts/with-session.sh)";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
        GTEST_SKIP() << "needs gnome-keyring-daemon";
    }
    for (const char *scenario : {"restarted", "session lost", "absent", "stopped"}) {
        SCOPED_TRACE(scenario);
        bool passed = false;
        const QString output = runChild(QString::fromLatin1(scenario), passed);
        EXPECT_TRUE(passed) << output.toStdString();
    }
}

} // namespace
} // namespace quillby
