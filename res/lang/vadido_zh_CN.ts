<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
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
    <message>
        <source>SettingsWindow</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>HelpWindow</source>
        <translation>帮助</translation>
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
    <message>
        <source>SettingsWindow</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>HelpWindow</source>
        <translation>帮助</translation>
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
    <message>
        <source>open folder failed</source>
        <translation>没有文件管理器可以打开该文件夹，它位于：
%1</translation>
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
    <name>MainWindow</name>
    <message>
        <source>Current Version</source>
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
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Manage Files</source>
        <translation>文件管理</translation>
    </message>
    <message>
        <source>Manage Devices</source>
        <translation>设备管理</translation>
    </message>
    <message>
        <source>General Setting</source>
        <translation>通用设置</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
</context>
<context>
    <name>MainWindowUI</name>
    <message>
        <source>Split screen style</source>
        <translation>分屏样式</translation>
    </message>
    <message>
        <source>no camera, please goto qivora.</source>
        <translation>您还没有摄像头哦，请移步Lumeno商城购买</translation>
    </message>
    <message>
        <source>QivoraStore</source>
        <translation>Lumeno商城</translation>
    </message>
    <message>
        <source>net error,click to retry.</source>
        <translation>网络错误，点击重试</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重新连接</translation>
    </message>
    <message>
        <source>Account Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Are you sure to quit current account?</source>
        <translation>您确定要退出当前账号吗?</translation>
    </message>
    <message>
        <source>Recording video,Are you sure to quit current account?</source>
        <translation>视频录制中，您确定要退出当前账号吗?</translation>
    </message>
    <message>
        <source>Application Quit</source>
        <translation>关闭程序</translation>
    </message>
    <message>
        <source>Are you sure to close app?</source>
        <translation>确定要关闭当前程序？</translation>
    </message>
    <message>
        <source>Recording video,Are you sure to close app?</source>
        <translation>视频录制中，确定要关闭当前程序？</translation>
    </message>
    <message>
        <source>QPushButtonZoom</source>
        <translation>缩放</translation>
    </message>
    <message>
        <source>QIVToolTipZoomTitleMac</source>
        <translation>&lt;p style="font-weight:bold;color:#ffffff;font-size:18px;"&gt;缩放（Command/图标+鼠标滚轮）&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>加载中...</translation>
    </message>
    <message>
        <source>No camera in this room</source>
        <translation>该房间没有摄像机</translation>
    </message>
    <message>
        <source>QIVToolTipZoomContent</source>
        <translation>&lt;p style="color:#ffffff;font-size:16px;line-height:20px;"&gt;对摄像机画面进行放大/缩小&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>RoomListBar</name>
    <message>
        <source>All Rooms</source>
        <translation>全部房间</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>共享</translation>
    </message>
    <message>
        <source>Default Room</source>
        <translation>默认房间</translation>
    </message>
</context>
<context>
    <name>ViewModeListWidget</name>
    <message>
        <source>1Window</source>
        <translation>1窗口</translation>
    </message>
    <message>
        <source>4Windows</source>
        <translation>4窗口</translation>
    </message>
    <message>
        <source>6Windows</source>
        <translation>6窗口</translation>
    </message>
    <message>
        <source>9Windows</source>
        <translation>9窗口</translation>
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
<context>
    <name>AboutDlg</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Current version: %1</source>
        <translation>当前版本：%1</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>Copyright</source>
        <translation>版权所有 © QIVORA，保留所有权利。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>CommonStringTable</name>
    <message>
        <source>CST_LOADING_WAITING</source>
        <translation>加载中，请稍候...</translation>
    </message>
</context>
<!-- end of shell -->
<context>
    <name>LoginWorker</name>
    <message>
        <source>LOGIN_QIVORA_PASSWORD_FORMAT_ERROR</source>
        <translation>密码格式错误(8-16位英文、数字或符号)</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_PASSWORD_NOT_EXISTS_ERROR</source>
        <translation>密码不存在</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_CLIENT_GET_FAILED</source>
        <translation>获取客户端失败</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_CLIENT_AUTH_FAILED</source>
        <translation>客户端认证失败</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_PHONE_EMAIL_ERROR</source>
        <translation>账号错误</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_SMS_CODE_AREADY_EXIST</source>
        <translation>验证码已存在，请使用已收到的验证码</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_ERROR_PASSWORD</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_CODE_ERROR</source>
        <translation>验证码错误</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_USER_NOT_EXIST</source>
        <translation>用户不存在</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_TOO_MANY_ERRORS</source>
        <translation>错误次数过多，请稍后再试</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_CODE_NOT_SENT</source>
        <translation>验证码无效</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_MANY_TRIAL</source>
        <translation>验证码输错次数过多，请稍后再试。您也可以通过“忘记密码”重置账号后再登录。</translation>
    </message>
    <message>
        <source>network error</source>
        <translation>网络错误</translation>
    </message>
    <message>
        <source>Invalid response</source>
        <translation>解析无效</translation>
    </message>
    <message>
        <source>Response no code</source>
        <translation>解析错误</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_ACCOUNT_LOCKED</source>
        <translation>账号已被锁定，请稍后再试</translation>
    </message>
</context>
<context>
    <name>frmQivLoginDlg</name>
    <message>
        <source>loginDlgTitle</source>
        <translation>Lumenonest</translation>
    </message>
    <message>
        <source>user holder text</source>
        <translation>邮箱/手机号/PelatrixID</translation>
    </message>
    <message>
        <source>password holder text</source>
        <translation>请输入密码</translation>
    </message>
    <message>
        <source>password tips text</source>
        <translation>(8-16位英文、数字或符号)</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>LoginViaSMS</source>
        <translation>验证码登录</translation>
    </message>
    <message>
        <source>Login via SMS</source>
        <translation>验证码登录</translation>
    </message>
    <message>
        <source>Next step</source>
        <translation>下一步</translation>
    </message>
    <message>
        <source>Login via password</source>
        <translation>密码登录</translation>
    </message>
    <message>
        <source>Phone Email</source>
        <translation>手机/邮箱</translation>
    </message>
    <message>
        <source>Verification code has been sent to</source>
        <translation>已发送验证码至</translation>
    </message>
    <message>
        <source>Verification code</source>
        <translation>验证码</translation>
    </message>
    <message>
        <source>Send again</source>
        <translation>重新发送</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Failed to receive the verification code?</source>
        <translation>收不到验证码?</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>我知道了</translation>
    </message>
    <message>
        <source>cbRegion</source>
        <translation>海外地区</translation>
    </message>
    <message>
        <source>Please input username</source>
        <translation>请输入用户名</translation>
    </message>
    <message>
        <source>Please input password</source>
        <translation>请输入密码(8-16位英文、数字或符号)</translation>
    </message>
    <message>
        <source>loading_dialog_tip</source>
        <translation>正在登录...</translation>
    </message>
    <message>
        <source>GetRegionFailed</source>
        <translation>获取服务器失败</translation>
    </message>
    <message>
        <source>LoginQivoraFailed</source>
        <translation>登录失败</translation>
    </message>
    <message>
        <source>LoginQuexFailed</source>
        <translation>登录认证失败</translation>
    </message>
    <message>
        <source>LoginSendMobileFailed</source>
        <translation>获取手机验证码失败</translation>
    </message>
    <message>
        <source>LoginSendEmailFailed</source>
        <translation>获取邮箱验证码失败</translation>
    </message>
    <message>
        <source>LoginMobileFailed</source>
        <translation>手机验证码登录失败</translation>
    </message>
    <message>
        <source>LoginEmailFailed</source>
        <translation>邮箱验证码登录失败</translation>
    </message>
    <message>
        <source>Failed to receive the verification code? mobile</source>
        <translation>为什么收不到短信验证码？
1. 手机信号较弱，请移至信号较好的地方再试。
2. 海外号码前须加国家区号，例如 [+86]。
3. 短信可能被拦截软件拦截，请查看被拦截的短信。
4. 号码可能欠费或停机，请向运营商确认。
5. 手机长时间未重启可能收不到短信，请重启手机。
6. 双卡手机请确认该号码的卡位于可接收短信的卡槽。
7. 手机可能已关机或无服务。
8. 收件箱或手机存储可能已满，请删除部分短信。
9. 24小时内海外最多发送3条，国内最多5条。


为什么收不到验证邮件？
1. 请确认邮箱地址输入正确。
2. 邮箱可能已满。
3. 邮件可能被当作垃圾邮件过滤，请查找来自 Lumenonest 的邮件。
4. 发件地址可能在您的黑名单中。
5. 公司邮件服务器可能拦截发件人，请改用个人邮箱。</translation>
    </message>
    <message>
        <source>Failed to receive the verification code? email</source>
        <translation>为什么收不到验证邮件？
1. 请确认邮箱地址输入正确。
2. 邮箱可能已满。
3. 邮件可能被当作垃圾邮件过滤，请查找来自 Lumenonest 的邮件。
4. 发件地址可能在您的黑名单中。
5. 公司邮件服务器可能拦截发件人，请改用个人邮箱。


为什么收不到短信验证码？
1. 手机信号较弱，请移至信号较好的地方再试。
2. 海外号码前须加国家区号，例如 [+49]。
3. 短信可能被拦截软件拦截。
4. 号码可能欠费或停机。
5. 手机可能已关机或无服务。
6. 收件箱或手机存储可能已满。
7. 24小时内最多发送5条。</translation>
    </message>
    <message>
        <source>Area code</source>
        <translation>区号</translation>
    </message>
    <message>
        <source>Please enter the search area</source>
        <translation>请输入搜索地区</translation>
    </message>
    <message>
        <source>Please select the country (region code) corresponding</source>
        <translation>请谨慎选择手机号码对应国家(区号)，否则将可能无法正常接收验证码</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Chinese mainland</source>
        <translation>中国大陆</translation>
    </message>
    <message>
        <source>Other regions</source>
        <translation>其他地区</translation>
    </message>
    <message>
        <source>ReadAndAgreeUserAgreement</source>
        <translation>已阅读并同意 %1软件许可及服务协议 %2 %3隐私条款</translation>
    </message>
    <message>
        <source>ReadAndAgreeUserAgreementMessage</source>
        <translation>请先阅读并同意 %1软件许可及服务协议 %2 %3隐私条款</translation>
    </message>
    <message>
        <source>RegisterNow</source>
        <translation>立即注册</translation>
    </message>
    <message>
        <source>Forgot password</source>
        <translation>忘记密码</translation>
    </message>
    <message>
        <source>Please register at app</source>
        <translation>请至LumenonestAPP注册</translation>
    </message>
    <message>
        <source>Forgot password at app</source>
        <translation>请至LumenonestAPP操作</translation>
    </message>
    <message>
        <source>Register</source>
        <translation>注册</translation>
    </message>
    <message>
        <source>Remember me</source>
        <translation>记住我</translation>
    </message>
    <message>
        <source>Auto login</source>
        <translation>自动登录</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>显示密码</translation>
    </message>
    <message>
        <source>Hide password</source>
        <translation>隐藏密码</translation>
    </message>
    <message>
        <source>Caps Lock is on</source>
        <translation>大写锁定已打开</translation>
    </message>
    <message>
        <source>Please input verification code</source>
        <translation>请输入验证码</translation>
    </message>
    <message>
        <source>Send verification code</source>
        <translation>发送验证码</translation>
    </message>
    <message>
        <source>Resend in %1s</source>
        <translation>%1秒后重新发送</translation>
    </message>
    <message>
        <source>Phone number</source>
        <translation>手机号</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>邮箱</translation>
    </message>
    <message>
        <source>Please input phone number</source>
        <translation>请输入手机号</translation>
    </message>
    <message>
        <source>Please input email</source>
        <translation>请输入邮箱地址</translation>
    </message>
    <message>
        <source>Select region</source>
        <translation>选择地区</translation>
    </message>
</context>
<!-- camera tile -->
<context>
    <name>VideoSolutionCombobox</name>
    <message>
        <source>Auto</source>
        <translation>流畅</translation>
    </message>
    <message>
        <source>Smooth</source>
        <translation>流畅</translation>
    </message>
    <message>
        <source>SD</source>
        <translation>标清</translation>
    </message>
    <message>
        <source>HD</source>
        <translation>高清</translation>
    </message>
    <message>
        <source>FHD</source>
        <translation>超清</translation>
    </message>
    <message>
        <source>UHD</source>
        <translation>极清</translation>
    </message>
    <message>
        <source>HD1080p</source>
        <translation>超高清</translation>
    </message>
</context>
<context>
    <name>TimeDateLineWidget</name>
    <message>
        <source>Live</source>
        <translation>直播</translation>
    </message>
</context>
<context>
    <name>VadIdoeraWidgetUI</name>
    <message>
        <source>Reading properties...</source>
        <translation>正在加载信息...</translation>
    </message>
    <message>
        <source>Authing pincode...</source>
        <translation>正在验证密码...</translation>
    </message>
    <message>
        <source>Establishing a safe connection...</source>
        <translation>正在建立安全连接...</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>正在断开连接...</translation>
    </message>
    <message>
        <source>Preparing to play...</source>
        <translation>正在准备播放...</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>house_keeping_btn_</source>
        <translation>看家</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Camera is sleep</source>
        <translation>摄像机已休眠</translation>
    </message>
    <message>
        <source>wakeup</source>
        <translation>唤醒</translation>
    </message>
    <message>
        <source>Click to retry</source>
        <translation>单击重试</translation>
    </message>
    <message>
        <source>Live stream error</source>
        <translation>播放发生异常</translation>
    </message>
    <message>
        <source>Unattended continuous playback</source>
        <translation>当前已经连续播放很久了，无人值守会影响信息安全，继续播放?</translation>
    </message>
    <message>
        <source>continue_btn</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>This device is not supported</source>
        <translation>不支持此设备</translation>
    </message>
    <message>
        <source>back_btn</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Pin Code incorrect!</source>
        <translation>密码错误请重新输入</translation>
    </message>
    <message>
        <source>Fail to play</source>
        <translation>播放失败</translation>
    </message>
    <message>
        <source>mydevice.qivcamera.device.waring.locked</source>
        <translation>你已连续输入5次错误密码,设备已被锁定1分钟,请稍后再试</translation>
    </message>
    <message>
        <source>Buffering...Please retry later</source>
        <translation>正在缓冲...请稍后再试</translation>
    </message>
    <message>
        <source>This feature cannot be used while recording.</source>
        <translation>录制中,无法使用</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>已保存</translation>
    </message>
    <message>
        <source>QLabelSavedToFail</source>
        <translation>保存失败</translation>
    </message>
    <message>
        <source>I can't turn anymore</source>
        <translation>我转不动了</translation>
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
        <source>Shared</source>
        <translation>共享设备</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>停止播放</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>声音</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>静音</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>全屏(F11)</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>退出全屏(F11)</translation>
    </message>
    <message>
        <source>QPushButtonScreenshot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>RecordOn</source>
        <translation>录制视频</translation>
    </message>
    <message>
        <source>RecordOff</source>
        <translation>停止录制</translation>
    </message>
    <message>
        <source>MM/dd/yyyy hh:mm:ss</source>
        <translation>yyyy/MM/dd hh:mm:ss</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>快进</translation>
    </message>
    <message>
        <source>Replay</source>
        <translation>重播</translation>
    </message>
    <message>
        <source>Show motor control</source>
        <translation>显示云台控制</translation>
    </message>
    <message>
        <source>net error</source>
        <translation>网络错误</translation>
    </message>
    <message>
        <source>up to max client to play</source>
        <translation>观看人数已达上限</translation>
    </message>
    <message>
        <source>Buffering...</source>
        <translation>正在缓冲...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
</context>
<context>
    <name>VadIdoeraWidget</name>
    <message>
        <source>Pin Code incorrect!</source>
        <translation>密码错误请重新输入</translation>
    </message>
    <message>
        <source>Fail to play</source>
        <translation>播放失败</translation>
    </message>
    <message>
        <source>Buffering...</source>
        <translation>正在缓冲...</translation>
    </message>
    <message>
        <source>Preparing to connect...</source>
        <translation>正在准备连接...</translation>
    </message>
    <message>
        <source>Establishing a safe connection...</source>
        <translation>正在建立安全连接...</translation>
    </message>
    <message>
        <source>Preparing to play...</source>
        <translation>正在准备播放...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Click to retry</source>
        <translation>单击重试</translation>
    </message>
    <message>
        <source>MM/dd/yyyy hh:mm:ss</source>
        <translation>yyyy/MM/dd hh:mm:ss</translation>
    </message>
</context>
<context>
    <name>HouseKeepingTitleBar</name>
    <message>
        <source>CloseWindow</source>
        <translation>关闭</translation>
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
</context>
<context>
    <name>HouseKeepingWidgetZan</name>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>All events</source>
        <translation>全部事件</translation>
    </message>
    <message>
        <source>All events show</source>
        <translation>全部事件</translation>
    </message>
    <message>
        <source>MOVE detected</source>
        <translation>移动侦测</translation>
    </message>
    <message>
        <source>MOVE detected show</source>
        <translation>移动侦测</translation>
    </message>
    <message>
        <source>PEOPLE detected</source>
        <translation>人形侦测</translation>
    </message>
    <message>
        <source>PEOPLE detected show</source>
        <translation>人形侦测</translation>
    </message>
    <message>
        <source>SOUND detected</source>
        <translation>声音侦测</translation>
    </message>
    <message>
        <source>SOUND detected show</source>
        <translation>声音侦测</translation>
    </message>
    <message>
        <source>ABNORMAL SOUND detected</source>
        <translation>异响侦测</translation>
    </message>
    <message>
        <source>ABNORMAL SOUND detected show</source>
        <translation>异响侦测</translation>
    </message>
    <message>
        <source>BELL detected</source>
        <translation>门铃事件</translation>
    </message>
    <message>
        <source>BELL detected show</source>
        <translation>门铃事件</translation>
    </message>
    <message>
        <source>CRY detected</source>
        <translation>哭声侦测</translation>
    </message>
    <message>
        <source>CRY detected show</source>
        <translation>哭声侦测</translation>
    </message>
    <message>
        <source>NOBODY detected</source>
        <translation>无人侦测</translation>
    </message>
    <message>
        <source>NOBODY detected show</source>
        <translation>无人侦测</translation>
    </message>
    <message>
        <source>Unattend detected</source>
        <translation>无人出现侦测</translation>
    </message>
    <message>
        <source>Unattend detected show</source>
        <translation>无人出现侦测</translation>
    </message>
    <message>
        <source>Fence detected</source>
        <translation>围栏侦测</translation>
    </message>
    <message>
        <source>Fence detected show</source>
        <translation>围栏侦测</translation>
    </message>
    <message>
        <source>undefine event</source>
        <translation>未定义事件</translation>
    </message>
    <message>
        <source>NothingUnusualDetected</source>
        <translation>暂无内容</translation>
    </message>
    <message>
        <source>loading_dialog_tip</source>
        <translation>加载中,请稍候...</translation>
    </message>
    <message>
        <source>loading_dialog_tip_ErrorCode</source>
        <translation>加载失败,错误码:</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>已保存</translation>
    </message>
    <message>
        <source>QLabelSavedToFail</source>
        <translation>保存失败</translation>
    </message>
    <message>
        <source>DownLoad</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Start Play</source>
        <translation>开始播放</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>停止播放</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>声音</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>静音</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>退出全屏</translation>
    </message>
    <message>
        <source>Hls slice download error</source>
        <translation>播放失败</translation>
    </message>
    <message>
        <source>Hls m3u8 download error</source>
        <translation>播放失败</translation>
    </message>
</context>
<context>
    <name>HouseKeepingWidgetQivora</name>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>All events</source>
        <translation>全部事件</translation>
    </message>
    <message>
        <source>All events show</source>
        <translation>全部事件</translation>
    </message>
    <message>
        <source>PEOPLE detected</source>
        <translation>人形侦测</translation>
    </message>
    <message>
        <source>PEOPLE detected show</source>
        <translation>有人在门前逗留</translation>
    </message>
    <message>
        <source>PEOPLE lingerChange</source>
        <translation>人形事件</translation>
    </message>
    <message>
        <source>PEOPLE lingerChange show</source>
        <translation>有人在门前逗留</translation>
    </message>
    <message>
        <source>PEOPLE lingerChange2</source>
        <translation>逗留侦测</translation>
    </message>
    <message>
        <source>PEOPLE lingerChange2 show</source>
        <translation>有人在门前逗留</translation>
    </message>
    <message>
        <source>BELL detected</source>
        <translation>门铃事件</translation>
    </message>
    <message>
        <source>BELL detected show</source>
        <translation>有人按门铃</translation>
    </message>
    <message>
        <source>BELL detected2</source>
        <translation>按铃呼叫</translation>
    </message>
    <message>
        <source>BELL detected2 show</source>
        <translation>有人按门铃</translation>
    </message>
    <message>
        <source>undefine event</source>
        <translation>未定义事件</translation>
    </message>
    <message>
        <source>NothingUnusualDetected</source>
        <translation>暂无内容</translation>
    </message>
    <message>
        <source>loading_dialog_tip</source>
        <translation>加载中,请稍候...</translation>
    </message>
    <message>
        <source>loading_dialog_tip_ErrorCode</source>
        <translation>加载失败,错误码:</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>已保存</translation>
    </message>
    <message>
        <source>QLabelSavedToFail</source>
        <translation>保存失败</translation>
    </message>
    <message>
        <source>DownLoad</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Start Play</source>
        <translation>开始播放</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>停止播放</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>声音</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>静音</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>退出全屏</translation>
    </message>
</context>
</TS>
