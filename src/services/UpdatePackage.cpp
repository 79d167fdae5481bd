#include "services/UpdatePackage.h"
#include "services/AptLists.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace quillby::update_package {

namespace {

// dpkg's own records are small: a package's file list holds a line per file.
constexpr qint64 kMaximumRecordBytes = 16 * 1024 * 1024;

// The lines of a small file of dpkg's database; nothing when it cannot be read.
std::optional<QList<QByteArray>> recordLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumRecordBytes) {
        return std::nullopt;
    }
    return file.read(kMaximumRecordBytes).split('\n');
}

} // namespace

bool aptSourceConfigured(const QString &path)
{
    const std::optional<AptSource> source = readAptSource(path);
    return source && source->signedBy.startsWith(QLatin1Char('/')) && QFileInfo(source->signedBy).isFile();
}

std::optional<QString> owningPackage(const QString &path, const QString &package, const QString &dpkgAdminFolder)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // A package name never holds these; a name filter would read them as patterns.
    const bool plainName = std::none_of(package.cbegin(), package.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[');
    });
    if (canonical.isEmpty() || package.isEmpty() || !plainName) {
        return std::nullopt;
    }
    const QByteArray file = canonical.toUtf8();
    // A diverted path (its lines: the path, where it went, the diverting package) belongs to the
    // diversion as much as to the package.
    if (const auto diversions = recordLines(dpkgAdminFolder + QStringLiteral("/diversions"))) {
        for (qsizetype line = 0; line + 1 < diversions->size(); line += 3) {
            if (diversions->at(line) == file || diversions->at(line + 1) == file) {
                return std::nullopt;
            }
        }
    }
    // "<package>.list", or "<package>:<architecture>.list" for each architecture installed of a
    // package that several architectures may share.
    const QDir info(dpkgAdminFolder + QStringLiteral("/info"));
    const QStringList lists = info.entryList({package + QStringLiteral(".list"), package + QStringLiteral(":*.list")},
                                             QDir::Files | QDir::Hidden, QDir::Name);
    int owners = 0;
    for (const QString &name : lists) {
        const auto lines = recordLines(info.filePath(name));
        if (lines && lines->contains(file)) {
            ++owners;
        }
    }
    if (owners != 1) {
        return std::nullopt;   // not this package's, or several instances of it own the file
    }
    return package;
}

void removeLeftovers(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (name.isEmpty() || ::lstat(name.constData(), &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        // Links inside are removed as links; nothing in it is opened.
        QDir(path).removeRecursively();
    } else {
        ::unlink(name.constData());
    }
}

} // namespace quillby::update_package
