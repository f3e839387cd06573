#pragma once

#include "SimulatedModule.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

// A private port folder with simulated modules on its COM<n> links; the link layer is
// pointed at it through QUORVANE_PORT_DIR.
class TSimFixture
{
public:
    TSimFixture() { qputenv("QUORVANE_PORT_DIR", FFolder.path().toLocal8Bit()); }

    quorvane::sim::TSimulatedModule &Start(int port = 1)
    {
        auto &module = FModules[port];
        module = std::make_unique<quorvane::sim::TSimulatedModule>();
        module->Start(FFolder.path().toStdString(), port);
        return *module;
    }

    // The module's adapter pulled: its link and its pseudo-terminal gone.
    void Stop(int port) { FModules[port].reset(); }

    void StopAll()
    {
        for (auto &module : FModules)
            module.reset();
    }

    QString Folder() const { return FFolder.path(); }
    QString PortPath(int port) const { return FFolder.filePath(QStringLiteral("COM%1").arg(port)); }

private:
    QTemporaryDir FFolder;
    std::array<std::unique_ptr<quorvane::sim::TSimulatedModule>, 31> FModules;
};

// How many requests with this command code the module received.
inline int CountRequests(const quorvane::sim::TSimulatedModule &module, std::uint8_t code)
{
    int count = 0;
    for (const auto &request : module.Requests())
        count += request.Bytes.size() >= 3 && std::uint8_t(request.Bytes[2]) == code;
    return count;
}

inline QByteArray ToQByteArray(const std::string &bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}
