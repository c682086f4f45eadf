// Helper of tst_nightrecord: writes command log lines to a night record as
// fast as it can until it is killed. Arguments: folder.

#include "link/CommandLog.h"
#include "link/NightRecord.h"

#include <QDateTime>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    NightRecord record;
    if (!record.Open(QString::fromLocal8Bit(argv[1]), QStringLiteral("/dev/ttyUSB0"),
                     QDateTime::currentDateTime(), 14, {QStringLiteral("# header")}))
        return 1;
    std::puts("open");
    std::fflush(stdout);
    const QByteArray reply(200, 'x'); // long lines, so a kill may fall in the middle of one
    for (qint64 n = 0;; ++n)
        record.Write(CommandLog::FormatLine(LogKind::Received, n / 1000, int(n % 1000), reply + "#"));
}
