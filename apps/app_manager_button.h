// The 应用管理 button of the 设备控制 page.
#pragma once

struct MainWindow;

// Attaches the click of 按钮_应用管理: the window opens for the device the main window shows; and,
// at the start of every session, the removal of what an interrupted install left on that phone.
// Window thread, once, while the main window is being created.
void AttachAppManagerHandlers(MainWindow &window);
