// The kernel's connection table text: any bytes parse without a fault, rows
// come back in table order, and a row's state is one the port monitor knows.
#include "platform/TcpTable.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const QSysInfo::Endian order : { QSysInfo::LittleEndian, QSysInfo::BigEndian }) {
        const std::optional<std::vector<TcpRow>> rows = ParseProcNetTcp(text, order);
        if (!rows)
            continue;
        std::vector<TcpRow> sorted = *rows;
        SortTcpRows(sorted);
        if (sorted != *rows)
            std::abort();
        for (const TcpRow &row : *rows) {
            if (row.state > TcpState::DeleteTcb)
                std::abort();
        }
    }
    ParseProcNetTcp6LocalPorts(text);
    return 0;
}
