#include "services/UpdatePackage.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace quillby::update_package {

namespace {

constexpr int kProcessTimeoutMs = 60000;

// Runs a dpkg tool with the C locale and gives its standard output when it exits with 0.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(kProcessTimeoutMs)) {
        return std::nullopt;
    }
    if (!process.waitForFinished(kProcessTimeoutMs)) {
        process.kill();
        process.waitForFinished(kProcessTimeoutMs);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

} // namespace

bool aptSourceConfigured(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() > 64 * 1024) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // deb822: entries separated by empty lines, "Field: value" with continuation lines that
    // start with a space. Only the first entry is ours.
    bool deb = false;
    bool enabled = true;
    QString uris;
    QString signedBy;
    for (const QByteArray &raw : file.read(64 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.trimmed().isEmpty()) {
            if (deb || !uris.isEmpty()) {
                break;
            }
            continue;
        }
        if (line.startsWith(QLatin1Char('#')) || line.front().isSpace()) {
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            return false;
        }
        const QString field = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (field == QLatin1String("types")) {
            deb = value.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QStringLiteral("deb"));
        } else if (field == QLatin1String("uris")) {
            uris = value;
        } else if (field == QLatin1String("signed-by")) {
            signedBy = value;
        } else if (field == QLatin1String("enabled")) {
            enabled = value.toLower() != QLatin1String("no");
        }
    }
    return deb && enabled && !uris.isEmpty() && signedBy.startsWith(QLatin1Char('/')) &&
           QFileInfo(signedBy).isFile();
}

std::optional<QString> owningPackage(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        return std::nullopt;
    }
    // "quillby: /usr/bin/quillby" (a package name may carry ":<architecture>").
    const auto output = run(QStringLiteral("dpkg"), {QStringLiteral("-S"), canonical});
    if (!output) {
        return std::nullopt;
    }
    const QByteArray firstLine = output->split('\n').value(0);
    const qsizetype separator = firstLine.indexOf(": ");
    if (separator <= 0 || firstLine.mid(separator + 2).trimmed() != canonical.toUtf8()) {
        return std::nullopt;
    }
    QString package = QString::fromUtf8(firstLine.left(separator));
    if (package.contains(QLatin1Char(',')) || package.contains(QLatin1Char(' '))) {
        return std::nullopt;   // owned by several packages: not this program's own package alone
    }
    return package.section(QLatin1Char(':'), 0, 0);
}

} // namespace quillby::update_package
