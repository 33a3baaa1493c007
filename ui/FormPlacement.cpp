/*
 * Saves and restores a window's position, size and maximized state as DWORD values in the
 * settings. Pixels are converted to twips through the logical dpi of the window's screen.
 * RestoreFormPlacement and SaveFormPlacement use the same key, name suffixes and conversion, so a
 * placement saved at one screen density is read back in pixels of the current one.
 */
#include "ui/FormPlacement.h"

#include "core/AppState.h"
#include "core/Registry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {

QString PlacementKey(const QString& key)
{
    // An empty key selects the settings subkey "forms".
    return key.isEmpty() ? SettingsKeyPath(QStringLiteral("forms")) : key;
}

QScreen* ScreenOf(const QWidget* form)
{
    QScreen* screen = form ? form->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

double TwipsPerPixel(const QWidget* form)
{
    const QScreen* screen = ScreenOf(form);
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    // Twips per pixel is 1440 divided by the logical dpi, e.g. 15 at 96 dpi and 10 at 144 dpi;
    // with no screen, or a dpi of zero or less, the result is 15.
    return dpi > 0 ? 1440.0 / dpi : 15.0;
}

void RestoreFormPlacement(QWidget* form, const QString& formName, const QString& key)
{
    const QString at = PlacementKey(key);
    const double twips = TwipsPerPixel(form);
    auto read = [&](const char* suffix, int pixels) {
        // The fallback is the current value in twips, so a missing entry rounds back to the
        // present pixels; e.g. x 100 at 15 twips per pixel reads as 1500 and gives 100 again.
        const long fallback = std::lround(pixels * twips);
        return int(std::lround(ReadDword(glngSettingsRoot, at, formName + QLatin1String(suffix), fallback) / twips));
    };
    const QRect now = form->geometry();
    int x = read(".x", form->x());
    int y = read(".y", form->y());
    const int w = read(".w", now.width());
    const int h = read(".h", now.height());
    if (const QScreen* screen = ScreenOf(form)) {
        const QRect area = screen->virtualGeometry();
        // Only a position beyond the bottom or the right edge of the whole virtual desktop is
        // reset; negative coordinates are kept.
        if (y > area.bottom())
            y = 0;
        if (x > area.right())
            x = 0;
    }
    form->move(x, y);
    // A stored size of zero or less leaves the window's size as it is.
    if (w > 0 && h > 0)
        form->resize(w, h);
    // Any nonzero value, such as the -1 written on save, adds the maximized state to the present
    // one.
    if (ReadDword(glngSettingsRoot, at, formName + QStringLiteral(".maximized"), 0) != 0)
        form->setWindowState(form->windowState() | Qt::WindowMaximized);
}

void SaveFormPlacement(const QWidget* form, const QString& formName, const QString& key)
{
    const QString at = PlacementKey(key);
    // A minimized window writes nothing, so the last stored placement stays.
    if (form->isMinimized())
        return;
    if (form->isMaximized()) {
        // Only the flag is written, so the position and size from the last save while not
        // maximized stay for the next restore.
        WriteDword(glngSettingsRoot, at, formName + QStringLiteral(".maximized"), -1);
        return;
    }
    const double twips = TwipsPerPixel(form);
    auto write = [&](const char* suffix, int pixels) {
        WriteDword(glngSettingsRoot, at, formName + QLatin1String(suffix), std::lround(pixels * twips));
    };
    WriteDword(glngSettingsRoot, at, formName + QStringLiteral(".maximized"), 0);
    write(".x", form->x());
    write(".y", form->y());
    write(".w", form->width());
    write(".h", form->height());
}
