<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>QIVORACamera</source>
        <translation>QIVORACamera</translation>
    </message>
</context>
<context>
    <name>QIVChildWindow2</name>
    <message>
        <source>CloseWindow</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>MMessageBox</name>
    <message>
        <source>WindowClose</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>LoadingDialog</name>
    <message>
        <source>loading_dialog_tip</source>
        <translation>加载中，请稍候...</translation>
    </message>
    <message>
        <source>loading_dialog_cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Smart Camera</source>
        <translation>qivora 智能家</translation>
    </message>
    <message>
        <source>MinWindow</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>RestoreWindow</source>
        <translation>还原</translation>
    </message>
    <message>
        <source>MaxWindow</source>
        <translation>最大化</translation>
    </message>
    <message>
        <source>CloseWindow</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>LoginDlgTitleBar</name>
    <message>
        <source>loginDlgTitle</source>
        <translation>qivora 智能家</translation>
    </message>
    <message>
        <source>MinWindow</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>RestoreWindow</source>
        <translation>还原</translation>
    </message>
    <message>
        <source>MaxWindow</source>
        <translation>最大化</translation>
    </message>
    <message>
        <source>CloseWindow</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>StatusInfoFrame</name>
    <message>
        <source>Buffering...</source>
        <translation>缓冲中...</translation>
    </message>
</context>
<!-- shell -->
<context>
    <name>FaceMenu</name>
    <message>
        <source>QMenuLanguage</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>QMenuManageFiles</source>
        <translation>文件管理</translation>
    </message>
    <message>
        <source>QMenuAbout</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>QMenuLogout</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>QMenuManageDevices</source>
        <translation>设备管理</translation>
    </message>
    <message>
        <source>QMenuManageGeneral</source>
        <translation>通用设置</translation>
    </message>
</context>
<context>
    <name>ManageFilesWidget</name>
    <message>
        <source>Manage Files</source>
        <translation>文件管理</translation>
    </message>
    <message>
        <source>File Storage</source>
        <translation>文件存储</translation>
    </message>
    <message>
        <source>Images and videos will be stored here</source>
        <translation>图片和视频文件均会存放于此</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>更改</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>打开文件夹</translation>
    </message>
    <message>
        <source>path does not exist</source>
        <translation>文件夹不存在,是否创建?</translation>
    </message>
    <message>
        <source>Failed to create folder</source>
        <translation>创建文件夹失败</translation>
    </message>
    <message>
        <source>Manage Devices</source>
        <translation>设备管理</translation>
    </message>
    <message>
        <source>Manage Devices Tips</source>
        <translation>设备排序(点击表头或者鼠标拖动调整设备顺序)</translation>
    </message>
    <message>
        <source>Device Name</source>
        <translation>设备名称</translation>
    </message>
    <message>
        <source>Device Id</source>
        <translation>设备编号</translation>
    </message>
    <message>
        <source>Device Status</source>
        <translation>设备状态</translation>
    </message>
    <message>
        <source>Device Room</source>
        <translation>房间</translation>
    </message>
    <message>
        <source>Device Model</source>
        <translation>设备PK</translation>
    </message>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>Manage General</source>
        <translation>通用设置</translation>
    </message>
    <message>
        <source>Manage Hardware Title</source>
        <translation>硬件加速</translation>
    </message>
    <message>
        <source>Enable Hardware</source>
        <translation>启用硬件加速</translation>
    </message>
    <message>
        <source>Manage Hardware Tips</source>
        <translation>开启后,可提升客户端运行效果,若出现黑屏或花屏异常,请关闭此功能(重启生效)</translation>
    </message>
    <message>
        <source>Manage About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>current_version:%1, new version:%2, update it?</source>
        <translation>当前版本号为%1,有新版本%2,是否更新为最新版？</translation>
    </message>
    <message>
        <source>current_version:%1, already latest</source>
        <translation>当前版本为%1, 已经是最新版</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Check Version</source>
        <translation>检测更新</translation>
    </message>
    <message>
        <source>Qivora Store</source>
        <translation>Lumeno商城</translation>
    </message>
    <message>
        <source>User Agreement</source>
        <translation>用户协议</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>隐私政策</translation>
    </message>
    <message>
        <source>About Notice</source>
        <translation>版权所有 © QIVORA，保留所有权利。</translation>
    </message>
    <message>
        <source>Revoke consent to the Privacy Policy</source>
        <translation>撤回隐私政策同意</translation>
    </message>
</context>
<context>
    <name>RevokePrivacyPolicy</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Reovke consent to the Privacy Policy</source>
        <translation>撤回隐私政策同意</translation>
    </message>
    <message>
        <source>Reovke consent to the Privacy Policy content</source>
        <translation>如果您撤回对Vedovoze隐私政策的同意，我们将会停止收集您的个人信息，并按照法律规定删除Vedovoze所收集的个人信息，但其他法律法规对于个人信息保存期限有明确规定的除外。因为Vedovoze提供的服务依赖于必要个人信息的收集，如您撤回同意，则视为您不同意我们继续向您提供服务。</translation>
    </message>
    <message>
        <source>Revoke</source>
        <translation>撤回</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>AcceptUserAgreement</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Attention</source>
        <translation>提醒</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>拒绝</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>接受</translation>
    </message>
    <message>
        <source>ReadAndAcceptUserAgreement</source>
        <translation>欢迎访问Vedovoze。在使用过程中，为了给您提供更多服务，可能会要求以下权限：访问您的Lumeno帐户下的相机设备，您的计算机的位置设置，以及读取和写入您的计算机存储。您可以随时进入设置读取最新权限。请阅读并同意 %1用户协议 %2和 %3隐私政策%4。</translation>
    </message>
</context>
<!-- end of shell -->
</TS>
