#pragma once

#include <QPixmap>
#include <QSize>

// The banner across the top of the windows, drawn rather than shipped: the
// blue one normally, the green one once a location has workstations that can
// be switched on.
enum class BannerKind { Normal, Green };

QPixmap DrawBanner(QSize size, BannerKind kind);
