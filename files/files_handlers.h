// Which control opens the 照片与文件 window.
#pragma once

struct MainWindow;

// 按钮_照片与文件 on the 设备控制 page opens the window for the device the main window shows; with no
// device it logs the no-device line.
void AttachFilesHandlers(MainWindow &window);
