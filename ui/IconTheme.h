#pragma once
// The windows' pictures come from the desktop's icon theme; Breeze fills in
// whatever that theme lacks (and serves alone where no theme is set).

void UseFallbackIconTheme();
