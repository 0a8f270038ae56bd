#include "support/error_texts.h"

#include <cerrno>
#include <cstdio>

namespace vantor {

namespace {

const TErrorItem kErrorTable[kErrorTableCount] = {
    // Negated socket error numbers: the C run-time's text where one has the same meaning, else the
    // socket error's symbolic name.
    {-10004, "Interrupted function call"},
    {-10009, "Bad file number"},
    {-10013, "Permission denied"},
    {-10014, "Bad address"},
    {-10022, "Invalid argument / Invalid data found when processing input"},
    {-10024, "Too many open files"},
    {-10063, "File name too long"},
    {-10066, "Directory not empty"},
    {-10062, "Too many symbolic links encountered"},
    {-10071, "Too many levels of remote in path"},
    {-10068, "Too many users"},
    {-10038, "Socket operation on non-socket"},
    {-10039, "Destination address required"},
    {-10040, "Message too long"},
    {-10041, "Protocol wrong type for socket"},
    {-10042, "Protocol not available"},
    {-10043, "Protocol not supported"},
    {-10044, "Socket type not supported"},
    {-10045, "Operation not supported on transport endpoint"},
    {-10046, "Protocol family not supported"},
    {-10047, "Address family not supported by protocol"},
    {-10048, "Address already in use"},
    {-10049, "Cannot assign requested address"},
    {-10050, "Network is down"},
    {-10051, "Network is unreachable"},
    {-10052, "Network dropped connection because of reset"},
    {-10053, "Software caused connection abort"},
    {-10054, "Connection reset by peer"},
    {-10055, "No buffer space available"},
    {-10056, "Transport endpoint is already connected"},
    {-10057, "Transport endpoint is not connected"},
    {-10058, "Cannot send after transport endpoint shutdown"},
    {-10059, "Too many references: cannot splice"},
    {-10060, "Connection timed out"},
    {-10061, "Connection refused"},
    {-10064, "Host is down"},
    {-10065, "No route to host"},
    {-10037, "Operation already in progress"},
    {-10036, "Operation now in progress"},
    {-10070, "Stale NFS file handle"},
    {-10069, "Quota exceeded"},
    {-10035, "WSAEWOULDBLOCK"},
    {-10067, "WSAEPROCLIM"},
    {-10101, "WSAEDISCON"},
    {-10091, "WSASYSNOTREADY"},
    {-10092, "WSAVERNOTSUPPORTED"},
    {-10093, "WSANOTINITIALISED"},
    {-11001, "WSAHOST_NOT_FOUND"},
    {-11002, "WSATRY_AGAIN"},
    {-11003, "WSANO_RECOVERY"},
    {-11004, "WSANO_DATA"},
    {-10102, "WSAENOMORE"},
    {-10103, "WSAECANCELLED"},
    {-10104, "WSAEINVALIDPROCTABLE"},
    {-10105, "WSAEINVALIDPROVIDER"},
    {-10106, "WSAEPROVIDERFAILEDINIT"},
    {-10107, "WSASYSCALLFAILURE"},
    {-10108, "WSASERVICE_NOT_FOUND"},
    {-10109, "WSATYPE_NOT_FOUND"},
    {-10110, "WSA_E_NO_MORE"},
    {-10111, "WSA_E_CANCELLED"},
    {-10112, "WSAEREFUSED"},
    // The media libraries' tagged codes: the negative of the four tag bytes read lowest byte first.
    {-1179861752, "Bitstream filter not found"},  // tag F8 'B' 'S' 'F'
    {-558323010, "Internal bug, should not have happened"},  // tag 'B' 'U' 'G' '!'
    {-541545794, "Internal bug, should not have happened"},  // tag 'B' 'U' 'G' blank
    {-1397118274, "Buffer too small"},  // tag 'B' 'U' 'F' 'S'
    {-1128613112, "Decoder not found"},  // tag F8 'D' 'E' 'C'
    {-1296385272, "Demuxer not found"},  // tag F8 'D' 'E' 'M'
    {-1129203192, "Encoder not found"},  // tag F8 'E' 'N' 'C'
    {-541478725, "End of file"},  // tag 'E' 'O' 'F' blank
    {-1414092869, "Immediate exit requested"},  // tag 'E' 'X' 'I' 'T'
    {-542398533, "Generic error in an external library"},  // tag 'E' 'X' 'T' blank
    {-1279870712, "Filter not found"},  // tag F8 'F' 'I' 'L'
    {-1094995529, "Invalid data found when processing input"},  // tag 'I' 'N' 'D' 'A'
    {-1481985528, "Muxer not found"},  // tag F8 'M' 'U' 'X'
    {-1414549496, "Option not found"},  // tag F8 'O' 'P' 'T'
    {-1163346256, "Not yet implemented in FFmpeg, patches welcome"},  // tag 'P' 'A' 'W' 'E'
    {-1330794744, "Protocol not found"},  // tag F8 'P' 'R' 'O'
    {-1381258232, "Stream not found"},  // tag F8 'S' 'T' 'R'
    {-1313558101, "Unknown error occurred"},  // tag 'U' 'N' 'K' 'N'
    {-733130664, "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},  // tag A8 AF B2 '+'
    {-1668179713, "Input changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_OUTPUT_CHANGED)"},  // tag 01 'g' 'n' 'c'
    {-1668179714, "Output changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_INPUT_CHANGED)"},  // tag 02 'g' 'n' 'c'
    {-808465656, "HTTP or RTSP error: bad request(400)"},  // tag F8 '4' '0' '0'
    {-825242872, "HTTP or RTSP error: unauthorized(401)"},  // tag F8 '4' '0' '1'
    {-858797304, "HTTP or RTSP error: forbidden(403)"},  // tag F8 '4' '0' '3'
    {-875574520, "HTTP or RTSP error: not found(404)"},  // tag F8 '4' '0' '4'
    {-1482175736, "HTTP or RTSP error: other error(4xx)"},  // tag F8 '4' 'X' 'X'
    {-1482175992, "HTTP or RTSP error: server error(5xx)"},  // tag F8 '5' 'X' 'X'
    // Negated C run-time error numbers. The first row with a code wins, so the later rows for -101
    // and -44 are reached only through the errno translation below.
    {-2, "No such file or directory"},
    {-3, "No such process"},
    {-4, "Interrupted function call"},
    {-5, "I/O error"},
    {-6, "No such device or address"},
    {-7, "Argument list too long"},
    {-8, "Exec format error"},
    {-9, "Bad file number"},
    {-10, "No child processes"},
    {-11, "Resource temporarily unavailable / Try again"},
    {-12, "Not enough space / Out of memory"},
    {-13, "Permission denied"},
    {-14, "Bad address"},
    {-15, "Unknown error"},
    {-16, "Device or resource busy"},
    {-17, "File exists"},
    {-18, "Cross-device link"},
    {-19, "No such device"},
    {-20, "Not a directory"},
    {-21, "Is a directory"},
    {-22, "Invalid argument / Invalid data found when processing input"},
    {-23, "Too many open files in system / File table overflow"},
    {-24, "Too many open files"},
    {-25, "Inappropriate I/O control operation / Not a typewriter"},
    {-26, "Unknown error"},
    {-27, "File too large"},
    {-28, "No space left on device"},
    {-29, "Illegal seek"},
    {-30, "Read-only file system"},
    {-31, "Too many links"},
    {-32, "Broken pipe"},
    {-33, "Math argument out of domain of func"},
    {-34, "Math result not representable"},
    {-36, "Resource deadlock avoided"},
    {-38, "File name too long"},
    {-39, "No locks available"},
    {-40, "Function not implemented"},
    {-41, "Directory not empty"},
    {-114, "Too many symbolic links encountered"},
    {-91, "Unknown error"},
    {-90, "Unknown error"},
    {-99, "Unknown error"},
    {-96, "Unknown error"},
    {-101, "Unknown error"},
    {-98, "Unknown error"},
    {-71, "Unknown error"},
    {-97, "Unknown error"},
    {-134, "Protocol error"},
    {-95, "Unknown error"},
    {-94, "Unknown error"},
    {-132, "Value too large for defined data type"},
    {-42, "Illegal byte sequence"},
    {-68, "Unknown error"},
    {-128, "Socket operation on non-socket"},
    {-109, "Destination address required"},
    {-115, "Message too long"},
    {-136, "Protocol wrong type for socket"},
    {-123, "Protocol not available"},
    {-135, "Protocol not supported"},
    {-44, "Unknown error"},
    {-130, "Operation not supported on transport endpoint"},
    {-46, "Unknown error"},
    {-102, "Address family not supported by protocol"},
    {-100, "Address already in use"},
    {-101, "Cannot assign requested address"},
    {-116, "Network is down"},
    {-118, "Network is unreachable"},
    {-117, "Network dropped connection because of reset"},
    {-106, "Software caused connection abort"},
    {-108, "Connection reset by peer"},
    {-119, "No buffer space available"},
    {-113, "Transport endpoint is already connected"},
    {-126, "Transport endpoint is not connected"},
    {-58, "Unknown error"},
    {-59, "Unknown error"},
    {-138, "Connection timed out"},
    {-107, "Connection refused"},
    {-64, "Unknown error"},
    {-110, "No route to host"},
    {-103, "Operation already in progress"},
    {-112, "Operation now in progress"},
    {-70, "Unknown error"},
    {-105, "Operation Canceled"},
    {-133, "Owner died"},
    {-44, "State not recoverable"},
};

// The C run-time rows above follow a numbering in which only the classic values 1..34 agree with
// this platform's errno. The libraries here build AVERROR(e) from the process's own errno, so for
// every other errno value the row is chosen by meaning; without this, AVERROR(ETIMEDOUT) (-110) would
// read "No route to host" and AVERROR(ENOSYS) (-38) "File name too long". Errno values that share
// no meaning with any row fall back to "Error number %d occurred".
struct TErrnoRow {
  int errnum;
  int row;  // 1-based row of kErrorTable
};

const TErrnoRow kErrnoRows[] = {
    {EDEADLK, 123},          // "Resource deadlock avoided"
    {ENAMETOOLONG, 124},     // "File name too long"
    {ENOLCK, 125},           // "No locks available"
    {ENOSYS, 126},           // "Function not implemented"
    {ENOTEMPTY, 127},        // "Directory not empty"
    {ELOOP, 128},            // "Too many symbolic links encountered"
    {EREMOTE, 10},           // "Too many levels of remote in path"
    {EPROTO, 137},           // "Protocol error"
    {EOVERFLOW, 140},        // "Value too large for defined data type"
    {EILSEQ, 141},           // "Illegal byte sequence"
    {EUSERS, 11},            // "Too many users"
    {ENOTSOCK, 143},         // "Socket operation on non-socket"
    {EDESTADDRREQ, 144},     // "Destination address required"
    {EMSGSIZE, 145},         // "Message too long"
    {EPROTOTYPE, 146},       // "Protocol wrong type for socket"
    {ENOPROTOOPT, 147},      // "Protocol not available"
    {EPROTONOSUPPORT, 148},  // "Protocol not supported"
    {ESOCKTNOSUPPORT, 18},   // "Socket type not supported"
    {EOPNOTSUPP, 150},       // "Operation not supported on transport endpoint"
    {EPFNOSUPPORT, 20},      // "Protocol family not supported"
    {EAFNOSUPPORT, 152},     // "Address family not supported by protocol"
    {EADDRINUSE, 153},       // "Address already in use"
    {EADDRNOTAVAIL, 154},    // "Cannot assign requested address"
    {ENETDOWN, 155},         // "Network is down"
    {ENETUNREACH, 156},      // "Network is unreachable"
    {ENETRESET, 157},        // "Network dropped connection because of reset"
    {ECONNABORTED, 158},     // "Software caused connection abort"
    {ECONNRESET, 159},       // "Connection reset by peer"
    {ENOBUFS, 160},          // "No buffer space available"
    {EISCONN, 161},          // "Transport endpoint is already connected"
    {ENOTCONN, 162},         // "Transport endpoint is not connected"
    {ESHUTDOWN, 32},         // "Cannot send after transport endpoint shutdown"
    {ETOOMANYREFS, 33},      // "Too many references: cannot splice"
    {ETIMEDOUT, 165},        // "Connection timed out"
    {ECONNREFUSED, 166},     // "Connection refused"
    {EHOSTDOWN, 36},         // "Host is down"
    {EHOSTUNREACH, 168},     // "No route to host"
    {EALREADY, 169},         // "Operation already in progress"
    {EINPROGRESS, 170},      // "Operation now in progress"
    {ESTALE, 40},            // "Stale NFS file handle"
    {EDQUOT, 41},            // "Quota exceeded"
    {ECANCELED, 172},        // "Operation Canceled"
    {EOWNERDEAD, 173},       // "Owner died"
    {ENOTRECOVERABLE, 174},  // "State not recoverable"
};

// Classic errno values on which both numberings agree.
constexpr int kSharedErrnoLast = 34;
// Highest errno value this platform defines; codes -1..-kErrnoLast are taken as AVERROR(errno).
constexpr int kErrnoLast = 133;

// The row for a library code, or nullptr when no row has its meaning.
const TErrorItem* ItemForCode(std::int32_t code) {
  if (code < 0 && code >= -kErrnoLast && -code > kSharedErrnoLast) {
    for (const TErrnoRow& e : kErrnoRows)
      if (e.errnum == -code) return &kErrorTable[e.row - 1];
    return nullptr;
  }
  return FindErrorItem(code);
}

}  // namespace

std::span<const TErrorItem> ErrorTable() { return kErrorTable; }

const TErrorItem* FindErrorItem(std::int32_t code) {
  for (const TErrorItem& item : kErrorTable)
    if (item.err == code) return &item;
  return nullptr;
}

std::string error_text(std::string_view prefix, std::int32_t code) {
  std::string msg;
  const TErrorItem* item = ItemForCode(code);
  if (item && item->msg && *item->msg) {
    msg = item->msg;
  } else {
    char buf[48];
    std::snprintf(buf, sizeof buf, "Error number %d occurred", static_cast<int>(code));
    msg = buf;
  }
  if (prefix.empty()) return msg;
  std::string result(prefix);
  result += ": ";
  result += msg;
  return result;
}

std::string error_text(std::int32_t code) { return error_text({}, code); }

}  // namespace vantor
