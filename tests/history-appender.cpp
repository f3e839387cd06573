// Appends entries to a history of writes, one after another, printing each entry's number
// once it is appended: for a test that kills it at any moment.
//
//     history-appender PATH FIRST

#include "History.h"
#include "ParamBlock.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    const quorvane::line::THistory history(arguments[1]);
    for (int number = arguments[2].toInt();; ++number) {
        quorvane::line::TProfile written{quorvane::GetDefaultParams(), 0};
        // The number in the NET ID, its low byte in every byte of the key: a reader tells
        // an entry whole from one mixed with another.
        written.Block.NetID = {std::uint8_t(number >> 24), std::uint8_t(number >> 16),
                               std::uint8_t(number >> 8), std::uint8_t(number)};
        written.Block.Key.fill(std::uint8_t(number));
        const quorvane::line::THistoryEntry entry{
            QDateTime::currentDateTimeUtc(), QStringLiteral("COM%1").arg(number % 4 + 1),
            QStringLiteral("QRF433"), QStringLiteral("V1.0"), QStringLiteral("write"),
            quorvane::line::TProfile{quorvane::GetDefaultParams(), 0}, written};
        QString error;
        if (!history.Append(entry, error))
            return 1;
        std::printf("%d\n", number);
        std::fflush(stdout);
    }
}
