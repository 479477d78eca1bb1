#!/usr/bin/python3
"""Writes the shell windows' entries into res/lang/vadido_en_AM.ts and
vadido_zh_CN.ts, between the markers "<!-- shell -->" and "<!-- end of shell -->"
(replaced on every run, everything else kept). Run by hand after changing a
text; the .ts files are committed."""
import os
from xml.sax.saxutils import escape

# context -> [(key, English, Chinese)]
STRINGS = {
    "FaceMenu": [
        ("QMenuLanguage", "Language", "语言"),
        ("QMenuManageFiles", "Manage Files", "文件管理"),
        ("QMenuAbout", "About", "关于"),
        ("QMenuLogout", "Logout", "退出登录"),
        ("QMenuManageDevices", "Manage Devices", "设备管理"),
        ("QMenuManageGeneral", "General Setting", "通用设置"),
    ],
    "ManageFilesWidget": [
        ("Manage Files", "Manage Files", "文件管理"),
        ("File Storage", "File Storage", "文件存储"),
        ("Images and videos will be stored here", "Images and videos will be stored here", "图片和视频文件均会存放于此"),
        ("Change", "Change", "更改"),
        ("Open Folder", "Open Folder", "打开文件夹"),
        ("path does not exist", "The folder does not exist,do you want to create it?", "文件夹不存在,是否创建?"),
        ("Failed to create folder", "Failed to create folder", "创建文件夹失败"),
        ("Manage Devices", "Manage Devices", "设备管理"),
        ("Manage Devices Tips", "Devices Sort(Click the header or drag the mouse to adjust the device order)",
         "设备排序(点击表头或者鼠标拖动调整设备顺序)"),
        ("Device Name", "Device Name", "设备名称"),
        ("Device Id", "Device Id", "设备编号"),
        ("Device Status", "Device Status", "设备状态"),
        ("Device Room", "Room", "房间"),
        ("Device Model", "Product Key", "设备PK"),
        ("online", "online", "在线"),
        ("offline", "offline", "离线"),
        ("Manage General", "General Setting", "通用设置"),
        ("Manage Hardware Title", "Hardware Acceleration", "硬件加速"),
        ("Enable Hardware", "Enable Hardware Acceleration", "启用硬件加速"),
        ("Manage Hardware Tips",
         "Once enabled, the running speed can be effectively improved. If the screen is blurred or black, "
         "disable this feature.(Restart Effective)",
         "开启后,可提升客户端运行效果,若出现黑屏或花屏异常,请关闭此功能(重启生效)"),
        ("Manage About", "About", "关于"),
        ("current_version:%1, new version:%2, update it?", "current version is %1,new version%2,update it？",
         "当前版本号为%1,有新版本%2,是否更新为最新版？"),
        ("current_version:%1, already latest", "current version is %1, already latest", "当前版本为%1, 已经是最新版"),
        ("Current Version", "About", "关于"),
        ("Check Version", "Update", "检测更新"),
        ("Qivora Store", "Qivora Store", "Lumeno商城"),
        ("User Agreement", "User Agreement", "用户协议"),
        ("Privacy Policy", "Privacy Policy", "隐私政策"),
        ("About Notice", "Copyright © QIVORA. All rights reserved.", "版权所有 © QIVORA，保留所有权利。"),
        ("Revoke consent to the Privacy Policy", "Revoke consent to the Privacy Policy", "撤回隐私政策同意"),
        ("open folder failed", "No file manager could open the folder. It is here:\n%1", "没有文件管理器可以打开该文件夹，它位于：\n%1"),
    ],
    "RevokePrivacyPolicy": [
        ("Close", "Close", "关闭"),
        ("Reovke consent to the Privacy Policy", "Reovke consent to the Privacy Policy", "撤回隐私政策同意"),
        ("Reovke consent to the Privacy Policy content",
         "If you withdraw your consent to the QivoraHome Privacy Policy, we will stop collecting your personal "
         "information and delete the personal information collected by QivoraHome in accordance with the law, except "
         "for personal information whose retention period is specified in other laws and regulations.As the services "
         "provided by QivoraHome depend on the collection of necessary personal information, if you withdraw your "
         "consent, it will be considered that you do not agree with us continuing to provide the services to you.",
         "如果您撤回对Vedovoze隐私政策的同意，我们将会停止收集您的个人信息，并按照法律规定删除Vedovoze所收集的个人信息，"
         "但其他法律法规对于个人信息保存期限有明确规定的除外。因为Vedovoze提供的服务依赖于必要个人信息的收集，"
         "如您撤回同意，则视为您不同意我们继续向您提供服务。"),
        ("Revoke", "Revoke", "撤回"),
        ("Cancel", "Cancel", "取消"),
    ],
    "MainWindow": [
        ("Current Version", "About", "关于"),
        ("current_version:%1, new version:%2, update it?", "Current version is %1,new version is %2,update it？",
         "当前版本号为%1,有新版本%2,是否更新为最新版？"),
        ("current_version:%1, already latest", "Current version is %1, already latest.", "当前版本为%1, 已经是最新版"),
        ("Settings", "Settings", "设置"),
        ("Manage Files", "Manage Files", "文件管理"),
        ("Manage Devices", "Manage Devices", "设备管理"),
        ("General Setting", "General Setting", "通用设置"),
        ("About", "About", "关于"),
        ("Logout", "Logout", "退出登录"),
        ("Language", "Language", "语言"),
        ("Chinese", "中文", "中文"),
        ("English", "English", "English"),
        ("Quit", "Quit", "退出"),
    ],
    "MainWindowUI": [
        ("Split screen style", "Grid view", "分屏样式"),
        ("no camera, please goto qivora.", "no camera, please goto qivora", "您还没有摄像头哦，请移步Lumeno商城购买"),
        ("QivoraStore", "Qivora Store", "Lumeno商城"),
        ("net error,click to retry.", "net error,click to retry", "网络错误，点击重试"),
        ("Retry", "Retry", "重新连接"),
        ("Account Quit", "Account Quit", "退出"),
        ("Are you sure to quit current account?", "Are you sure to quit current account?", "您确定要退出当前账号吗?"),
        ("Recording video,Are you sure to quit current account?",
         "Recording video,Are you sure to quit current account?", "视频录制中，您确定要退出当前账号吗?"),
        ("Application Quit", "Application Quit", "关闭程序"),
        ("Are you sure to close app?", "Are you sure to close app?", "确定要关闭当前程序？"),
        ("Recording video,Are you sure to close app?", "Recording video,Are you sure to close app?",
         "视频录制中，确定要关闭当前程序？"),
        ("QPushButtonZoom", "Zoom", "缩放"),
        ("QIVToolTipZoomTitleMac", '<p style="font-weight:bold;color:#ffffff;font-size:18px;">Zoom(Command/Icon+Mouse wheel)</p>', '<p style="font-weight:bold;color:#ffffff;font-size:18px;">缩放（Command/图标+鼠标滚轮）</p>'),
        ("Loading...", "Loading...", "加载中..."),
        ("No camera in this room", "No camera in this room", "该房间没有摄像机"),
        ("QIVToolTipZoomContent", '<p style="color:#ffffff;font-size:16px;line-height:20px;">Zoom in/out of camera preview</p>', '<p style="color:#ffffff;font-size:16px;line-height:20px;">对摄像机画面进行放大/缩小</p>'),
    ],
    "RoomListBar": [
        ("All Rooms", "All Rooms", "全部房间"),
        ("Shared", "Shared", "共享"),
        ("Default Room", "Default Room", "默认房间"),
    ],
    "ViewModeListWidget": [
        ("1Window", "1 View", "1窗口"),
        ("4Windows", "4 View", "4窗口"),
        ("6Windows", "6 View", "6窗口"),
        ("9Windows", "9 View", "9窗口"),
    ],
    "AcceptUserAgreement": [
        ("Close", "Close", "关闭"),
        ("Attention", "Attention", "提醒"),
        ("Reject", "Disagree", "拒绝"),
        ("Accept", "Agree", "接受"),
        ("ReadAndAcceptUserAgreement",
         "Welcome to the QivoraHome. During use, the following permissions may be requested in order to provide you "
         "with more services: access to camera devices under your Qivora account, location settings of your computer, "
         "as well as reading and writing your computer's storage. You can go to the Settings at any time to read the "
         "latest permissions. Please read and agree to %1User Agreement %2and %3Privacy Policy%4.",
         "欢迎访问Vedovoze。在使用过程中，为了给您提供更多服务，可能会要求以下权限：访问您的Lumeno帐户下的相机设备，"
         "您的计算机的位置设置，以及读取和写入您的计算机存储。您可以随时进入设置读取最新权限。"
         "请阅读并同意 %1用户协议 %2和 %3隐私政策%4。"),
    ],
    "AboutDlg": [
        ("About", "About", "关于"),
        ("Version", "Version", "版本"),
        ("Current version: %1", "Current version: %1", "当前版本：%1"),
        ("Check for updates", "Check for updates", "检查更新"),
        ("Copyright", "Copyright © QIVORA. All rights reserved.", "版权所有 © QIVORA，保留所有权利。"),
        ("OK", "OK", "确定"),
    ],
    "CommonStringTable": [
        ("CST_LOADING_WAITING", "Loading, please wait...", "加载中，请稍候..."),
    ],
}

BEGIN, END = "<!-- shell -->", "<!-- end of shell -->"


def block(column):
    out = [BEGIN]
    for ctx, rows in STRINGS.items():
        out.append("<context>\n    <name>%s</name>" % ctx)
        for row in rows:
            out.append("    <message>\n        <source>%s</source>\n        <translation>%s</translation>\n    </message>"
                       % (escape(row[0]), escape(row[column])))
        out.append("</context>")
    out.append(END)
    return "\n".join(out) + "\n"


def main():
    lang = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lang")
    for name, column in (("vadido_en_AM.ts", 1), ("vadido_zh_CN.ts", 2)):
        path = os.path.join(lang, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if BEGIN in text:  # replaced where it stands, so blocks after it stay put
            a = text.index(BEGIN)
            b = text.index(END) + len(END) + 1
            text = text[:a] + block(column) + text[b:]
        else:
            at = text.rindex("</TS>")
            text = text[:at] + block(column) + text[at:]
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
