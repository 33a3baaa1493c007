#pragma once
// The information window: the program's name, version and publisher.

class QWidget;

void ShowAboutWindow(QWidget* parent);
