#pragma once
// The information window: program name, version and notice (modal).
class QWidget;
void ShowAboutWindow(QWidget* parent);
