#pragma once
// Step 2's picture: a file explorer window with the home shared folder pinned in its
// side panel, so the owner knows what to look for on the PC.
#include <QString>
#include <QWidget>

namespace panel {

QWidget* explorer_drawing(const QString& folder_path);

}  // namespace panel
