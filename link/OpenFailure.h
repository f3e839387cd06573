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
    Other
};

// `detail` is the system's own words, added where no cause of ours fits (Other).
QString DescribeOpenFailure(TOpenFailure failure, const QString &detail = {});

} // namespace quorvane
