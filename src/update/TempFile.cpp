#include "update/TempFile.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <unistd.h>

QString NewTempFile(const QString &tempRoot, const QString &programName)
{
    // mkdtemp makes the folder 0700, so no other user can put a file in our
    // place or read what we download.
    QByteArray folder
        = QFile::encodeName(QDir(tempRoot).filePath(QStringLiteral("kovra-update-XXXXXX")));
    if (!::mkdtemp(folder.data()))
        return {};
    const QString prefix = programName.left(3);
    QByteArray file = folder + '/' + QFile::encodeName(prefix) + "XXXXXX.tmp";
    const int fd = ::mkstemps(file.data(), 4);
    if (fd < 0) {
        ::rmdir(folder.constData());
        return {};
    }
    ::close(fd);
    return QFile::decodeName(file);
}
