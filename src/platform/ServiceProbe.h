#pragma once

#include <QString>

// Whether something accepts TCP connections at host:port. Asked with plain
// sockets, so a caller can learn that a service is refused or unreachable
// before it loads a heavier client for it. Waits at most timeoutMs, the name
// lookup included; a lookup that takes longer counts as unreachable.
bool ServiceAccepts(const QString &host, quint16 port, int timeoutMs);
