#pragma once

#include <QString>

namespace quorvane {

// Why a port did not open, in terms a user can act on.
enum class TOpenFailure { None, NoSuchPort, PermissionDenied, Busy, NotSerialPort, Other };

QString DescribeOpenFailure(TOpenFailure failure);

} // namespace quorvane
