#pragma once

#include <QString>

namespace quorvane {

// Why a port did not open, in terms a user can act on.
enum class TOpenFailure {
    None,
    NoSuchPort,
    PermissionDenied,
    Busy,
    NotSerialPort,
    IsFolder,
    LinkLoop,
    NothingConnected,
    Other
};

// `detail` is the system's own words, added where no cause of ours fits (Other), who may
// open the device (PermissionDenied), or which device the port was given to (NothingConnected).
QString DescribeOpenFailure(TOpenFailure failure, const QString &detail = {});

// Why the user may not open the device, and how to mend it; empty where they may, or where
// it cannot be told before trying.
QString PermissionProblem(const QString &device);

// Who may open a device, from its owner, group and mode: joining a group helps only where
// that group may read and write it. Empty where that cannot be told.
QString DescribePermissions(const QString &device);

} // namespace quorvane
