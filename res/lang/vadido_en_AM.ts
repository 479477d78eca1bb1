<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QIVChildWindow2</name>
    <message>
        <source>CloseWindow</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>MMessageBox</name>
    <message>
        <source>WindowClose</source>
        <translation>CloseWindow</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>LoadingDialog</name>
    <message>
        <source>loading_dialog_tip</source>
        <translation>Loading,please wait...</translation>
    </message>
    <message>
        <source>loading_dialog_cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Smart Camera</source>
        <translation>qivora Home</translation>
    </message>
    <message>
        <source>MinWindow</source>
        <translation>MinWindow</translation>
    </message>
    <message>
        <source>RestoreWindow</source>
        <translation>RestoreWindow</translation>
    </message>
    <message>
        <source>MaxWindow</source>
        <translation>MaxWindow</translation>
    </message>
    <message>
        <source>CloseWindow</source>
        <translation>CloseWindow</translation>
    </message>
    <message>
        <source>SettingsWindow</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>HelpWindow</source>
        <translation>Help</translation>
    </message>
</context>
<context>
    <name>LoginDlgTitleBar</name>
    <message>
        <source>loginDlgTitle</source>
        <translation>qivora Home</translation>
    </message>
    <message>
        <source>MinWindow</source>
        <translation>MinWindow</translation>
    </message>
    <message>
        <source>RestoreWindow</source>
        <translation>RestoreWindow</translation>
    </message>
    <message>
        <source>MaxWindow</source>
        <translation>MaxWindow</translation>
    </message>
    <message>
        <source>CloseWindow</source>
        <translation>CloseWindow</translation>
    </message>
    <message>
        <source>SettingsWindow</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>HelpWindow</source>
        <translation>Help</translation>
    </message>
</context>
<context>
    <name>StatusInfoFrame</name>
    <message>
        <source>Buffering...</source>
        <translation>Buffering...</translation>
    </message>
</context>
<!-- shell -->
<context>
    <name>FaceMenu</name>
    <message>
        <source>QMenuLanguage</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>QMenuManageFiles</source>
        <translation>Manage Files</translation>
    </message>
    <message>
        <source>QMenuAbout</source>
        <translation>About</translation>
    </message>
    <message>
        <source>QMenuLogout</source>
        <translation>Logout</translation>
    </message>
    <message>
        <source>QMenuManageDevices</source>
        <translation>Manage Devices</translation>
    </message>
    <message>
        <source>QMenuManageGeneral</source>
        <translation>General Setting</translation>
    </message>
</context>
<context>
    <name>ManageFilesWidget</name>
    <message>
        <source>Manage Files</source>
        <translation>Manage Files</translation>
    </message>
    <message>
        <source>File Storage</source>
        <translation>File Storage</translation>
    </message>
    <message>
        <source>Images and videos will be stored here</source>
        <translation>Images and videos will be stored here</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>Open Folder</translation>
    </message>
    <message>
        <source>path does not exist</source>
        <translation>The folder does not exist,do you want to create it?</translation>
    </message>
    <message>
        <source>Failed to create folder</source>
        <translation>Failed to create folder</translation>
    </message>
    <message>
        <source>Manage Devices</source>
        <translation>Manage Devices</translation>
    </message>
    <message>
        <source>Manage Devices Tips</source>
        <translation>Devices Sort(Click the header or drag the mouse to adjust the device order)</translation>
    </message>
    <message>
        <source>Device Name</source>
        <translation>Device Name</translation>
    </message>
    <message>
        <source>Device Id</source>
        <translation>Device Id</translation>
    </message>
    <message>
        <source>Device Status</source>
        <translation>Device Status</translation>
    </message>
    <message>
        <source>Device Room</source>
        <translation>Room</translation>
    </message>
    <message>
        <source>Device Model</source>
        <translation>Product Key</translation>
    </message>
    <message>
        <source>online</source>
        <translation>online</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>Manage General</source>
        <translation>General Setting</translation>
    </message>
    <message>
        <source>Manage Hardware Title</source>
        <translation>Hardware Acceleration</translation>
    </message>
    <message>
        <source>Enable Hardware</source>
        <translation>Enable Hardware Acceleration</translation>
    </message>
    <message>
        <source>Manage Hardware Tips</source>
        <translation>Once enabled, the running speed can be effectively improved. If the screen is blurred or black, disable this feature.(Restart Effective)</translation>
    </message>
    <message>
        <source>Manage About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>current_version:%1, new version:%2, update it?</source>
        <translation>current version is %1,new version%2,update it？</translation>
    </message>
    <message>
        <source>current_version:%1, already latest</source>
        <translation>current version is %1, already latest</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Check Version</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Qivora Store</source>
        <translation>Qivora Store</translation>
    </message>
    <message>
        <source>User Agreement</source>
        <translation>User Agreement</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>About Notice</source>
        <translation>Copyright © QIVORA. All rights reserved.</translation>
    </message>
    <message>
        <source>Revoke consent to the Privacy Policy</source>
        <translation>Revoke consent to the Privacy Policy</translation>
    </message>
    <message>
        <source>open folder failed</source>
        <translation>No file manager could open the folder. It is here:
%1</translation>
    </message>
</context>
<context>
    <name>RevokePrivacyPolicy</name>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Reovke consent to the Privacy Policy</source>
        <translation>Reovke consent to the Privacy Policy</translation>
    </message>
    <message>
        <source>Reovke consent to the Privacy Policy content</source>
        <translation>If you withdraw your consent to the QivoraHome Privacy Policy, we will stop collecting your personal information and delete the personal information collected by QivoraHome in accordance with the law, except for personal information whose retention period is specified in other laws and regulations.As the services provided by QivoraHome depend on the collection of necessary personal information, if you withdraw your consent, it will be considered that you do not agree with us continuing to provide the services to you.</translation>
    </message>
    <message>
        <source>Revoke</source>
        <translation>Revoke</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Current Version</source>
        <translation>About</translation>
    </message>
    <message>
        <source>current_version:%1, new version:%2, update it?</source>
        <translation>Current version is %1,new version is %2,update it？</translation>
    </message>
    <message>
        <source>current_version:%1, already latest</source>
        <translation>Current version is %1, already latest.</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Manage Files</source>
        <translation>Manage Files</translation>
    </message>
    <message>
        <source>Manage Devices</source>
        <translation>Manage Devices</translation>
    </message>
    <message>
        <source>General Setting</source>
        <translation>General Setting</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Logout</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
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
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>MainWindowUI</name>
    <message>
        <source>Split screen style</source>
        <translation>Grid view</translation>
    </message>
    <message>
        <source>no camera, please goto qivora.</source>
        <translation>no camera, please goto qivora</translation>
    </message>
    <message>
        <source>QivoraStore</source>
        <translation>Qivora Store</translation>
    </message>
    <message>
        <source>net error,click to retry.</source>
        <translation>net error,click to retry</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Account Quit</source>
        <translation>Account Quit</translation>
    </message>
    <message>
        <source>Are you sure to quit current account?</source>
        <translation>Are you sure to quit current account?</translation>
    </message>
    <message>
        <source>Recording video,Are you sure to quit current account?</source>
        <translation>Recording video,Are you sure to quit current account?</translation>
    </message>
    <message>
        <source>Application Quit</source>
        <translation>Application Quit</translation>
    </message>
    <message>
        <source>Are you sure to close app?</source>
        <translation>Are you sure to close app?</translation>
    </message>
    <message>
        <source>Recording video,Are you sure to close app?</source>
        <translation>Recording video,Are you sure to close app?</translation>
    </message>
    <message>
        <source>QPushButtonZoom</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>QIVToolTipZoomTitleMac</source>
        <translation>&lt;p style="font-weight:bold;color:#ffffff;font-size:18px;"&gt;Zoom(Command/Icon+Mouse wheel)&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>Loading...</translation>
    </message>
    <message>
        <source>No camera in this room</source>
        <translation>No camera in this room</translation>
    </message>
    <message>
        <source>QIVToolTipZoomContent</source>
        <translation>&lt;p style="color:#ffffff;font-size:16px;line-height:20px;"&gt;Zoom in/out of camera preview&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>RoomListBar</name>
    <message>
        <source>All Rooms</source>
        <translation>All Rooms</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>Shared</translation>
    </message>
    <message>
        <source>Default Room</source>
        <translation>Default Room</translation>
    </message>
</context>
<context>
    <name>ViewModeListWidget</name>
    <message>
        <source>1Window</source>
        <translation>1 View</translation>
    </message>
    <message>
        <source>4Windows</source>
        <translation>4 View</translation>
    </message>
    <message>
        <source>6Windows</source>
        <translation>6 View</translation>
    </message>
    <message>
        <source>9Windows</source>
        <translation>9 View</translation>
    </message>
</context>
<context>
    <name>AcceptUserAgreement</name>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Attention</source>
        <translation>Attention</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>Disagree</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Agree</translation>
    </message>
    <message>
        <source>ReadAndAcceptUserAgreement</source>
        <translation>Welcome to the QivoraHome. During use, the following permissions may be requested in order to provide you with more services: access to camera devices under your Qivora account, location settings of your computer, as well as reading and writing your computer's storage. You can go to the Settings at any time to read the latest permissions. Please read and agree to %1User Agreement %2and %3Privacy Policy%4.</translation>
    </message>
</context>
<context>
    <name>AboutDlg</name>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Current version: %1</source>
        <translation>Current version: %1</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>Copyright</source>
        <translation>Copyright © QIVORA. All rights reserved.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CommonStringTable</name>
    <message>
        <source>CST_LOADING_WAITING</source>
        <translation>Loading, please wait...</translation>
    </message>
</context>
<!-- end of shell -->
<context>
    <name>LoginWorker</name>
    <message>
        <source>LOGIN_QIVORA_PASSWORD_FORMAT_ERROR</source>
        <translation>Password format error(8-16 digits in English,number or symbols)</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_PASSWORD_NOT_EXISTS_ERROR</source>
        <translation>Password not exists</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_CLIENT_GET_FAILED</source>
        <translation>Client get failed</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_CLIENT_AUTH_FAILED</source>
        <translation>Client authentication failed</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_PHONE_EMAIL_ERROR</source>
        <translation>Incorrect account</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_SMS_CODE_AREADY_EXIST</source>
        <translation>The verification code already exists, please use the one you have received</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_ERROR_PASSWORD</source>
        <translation>Password error</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_CODE_ERROR</source>
        <translation>Wrong verification code</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_USER_NOT_EXIST</source>
        <translation>user not exists</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_TOO_MANY_ERRORS</source>
        <translation>Too many errors,please try again later</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_CODE_NOT_SENT</source>
        <translation>Invalid verification code</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_MANY_TRIAL</source>
        <translation>Wrong verification codes are entered for too many times. Please try again later. You can also reset your account with "Forgot Password" and log in again.</translation>
    </message>
    <message>
        <source>network error</source>
        <translation>network error</translation>
    </message>
    <message>
        <source>Invalid response</source>
        <translation>Parse invalid</translation>
    </message>
    <message>
        <source>Response no code</source>
        <translation>Parse error</translation>
    </message>
    <message>
        <source>LOGIN_QIVORA_ACCOUNT_LOCKED</source>
        <translation>The account is locked, please try again later</translation>
    </message>
</context>
<context>
    <name>frmQivLoginDlg</name>
    <message>
        <source>loginDlgTitle</source>
        <translation>qivora Home</translation>
    </message>
    <message>
        <source>user holder text</source>
        <translation>Email/Phone/qivora ID</translation>
    </message>
    <message>
        <source>password holder text</source>
        <translation>Please enter password</translation>
    </message>
    <message>
        <source>password tips text</source>
        <translation>(8-16 digits in English,number or symbols)</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>LoginViaSMS</source>
        <translation>Login via SMS</translation>
    </message>
    <message>
        <source>Login via SMS</source>
        <translation>Login via SMS</translation>
    </message>
    <message>
        <source>Next step</source>
        <translation>Next step</translation>
    </message>
    <message>
        <source>Login via password</source>
        <translation>Login via password</translation>
    </message>
    <message>
        <source>Phone Email</source>
        <translation>Phone/Emial</translation>
    </message>
    <message>
        <source>Verification code has been sent to</source>
        <translation>Verification code has been sent to</translation>
    </message>
    <message>
        <source>Verification code</source>
        <translation>Verification code</translation>
    </message>
    <message>
        <source>Send again</source>
        <translation>Send again</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Failed to receive the verification code?</source>
        <translation>Failed to receive the verification code?</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>Got it</translation>
    </message>
    <message>
        <source>cbRegion</source>
        <translation>Overseas area</translation>
    </message>
    <message>
        <source>Please input username</source>
        <translation>Please input username</translation>
    </message>
    <message>
        <source>Please input password</source>
        <translation>Please input password(8-16 digits in English,number or symbols)</translation>
    </message>
    <message>
        <source>loading_dialog_tip</source>
        <translation>Logging in...</translation>
    </message>
    <message>
        <source>GetRegionFailed</source>
        <translation>Get region failed</translation>
    </message>
    <message>
        <source>LoginQivoraFailed</source>
        <translation>Login failed</translation>
    </message>
    <message>
        <source>LoginQuexFailed</source>
        <translation>Login authentication failed</translation>
    </message>
    <message>
        <source>LoginSendMobileFailed</source>
        <translation>Send mobile failed</translation>
    </message>
    <message>
        <source>LoginSendEmailFailed</source>
        <translation>Send email failed</translation>
    </message>
    <message>
        <source>LoginMobileFailed</source>
        <translation>Login via mobile failed</translation>
    </message>
    <message>
        <source>LoginEmailFailed</source>
        <translation>Login via email failed</translation>
    </message>
    <message>
        <source>Failed to receive the verification code? mobile</source>
        <translation>Why SMS verification code can't be received?
1. The mobile signal is weak; please move to a place with a better signal and try again.
2. An overseas number must be preceded by its country code, for example [+86].
3. The SMS may have been put aside by a spam filter; please check the blocked messages.
4. The number may be unpaid or suspended; please check with your carrier.
5. A phone that has run for a long time without a restart may miss messages; please restart it.
6. On a dual-SIM phone, please make sure the card of this number sits in the slot that receives SMS.
7. The phone may be switched off or out of service.
8. The inbox or the phone memory may be full; please delete some messages.
9. At most 3 SMS are sent within 24 hours overseas and 5 at home.


Why verification email can't be received?
1. Please check that the e-mail address is typed correctly.
2. The mailbox may be full.
3. The mail may have been filtered as spam; look for mails from qivora Home.
4. The sender address may be on your blacklist.
5. A company mail server may block the sender; please try a personal mailbox.</translation>
    </message>
    <message>
        <source>Failed to receive the verification code? email</source>
        <translation>Why verification email can't be received?
1. Please check that the e-mail address is typed correctly.
2. The mailbox may be full.
3. The mail may have been filtered as spam; look for mails from qivora Home.
4. The sender address may be on your blacklist.
5. A company mail server may block the sender; please try a personal mailbox.


Why SMS verification code can't be received?
1. The mobile signal is weak; please move to a place with a better signal and try again.
2. An overseas number must be preceded by its country code, for example [+49].
3. The SMS may have been put aside by a spam filter.
4. The number may be unpaid or suspended.
5. The phone may be switched off or out of service.
6. The inbox or the phone memory may be full.
7. At most 5 SMS are sent within 24 hours.</translation>
    </message>
    <message>
        <source>Area code</source>
        <translation>Area code</translation>
    </message>
    <message>
        <source>Please enter the search area</source>
        <translation>Please enter the search area</translation>
    </message>
    <message>
        <source>Please select the country (region code) corresponding</source>
        <translation>Please select the country (region code) corresponding to the mobile phone number carefully, otherwise you may not be able to receive the verification code properly.</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Chinese mainland</source>
        <translation>Chinese mainland</translation>
    </message>
    <message>
        <source>Other regions</source>
        <translation>Other regions</translation>
    </message>
    <message>
        <source>ReadAndAgreeUserAgreement</source>
        <translation>Read and agreed %1Software License and Serivce Agreement %2 %3Privacy Policy</translation>
    </message>
    <message>
        <source>ReadAndAgreeUserAgreementMessage</source>
        <translation>Please read and agree first %1Software License and Serivce Agreement %2 %3Privacy Policy</translation>
    </message>
    <message>
        <source>RegisterNow</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>Forgot password</source>
        <translation>Forgot password</translation>
    </message>
    <message>
        <source>Please register at app</source>
        <translation>Please register at qivoraHome</translation>
    </message>
    <message>
        <source>Forgot password at app</source>
        <translation>Please go to qivoraHome</translation>
    </message>
    <message>
        <source>Register</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>Remember me</source>
        <translation>Remember me</translation>
    </message>
    <message>
        <source>Auto login</source>
        <translation>Auto login</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>Show password</translation>
    </message>
    <message>
        <source>Hide password</source>
        <translation>Hide password</translation>
    </message>
    <message>
        <source>Caps Lock is on</source>
        <translation>Caps Lock is on</translation>
    </message>
    <message>
        <source>Please input verification code</source>
        <translation>Please enter the verification code</translation>
    </message>
    <message>
        <source>Send verification code</source>
        <translation>Send verification code</translation>
    </message>
    <message>
        <source>Resend in %1s</source>
        <translation>Resend in %1s</translation>
    </message>
    <message>
        <source>Phone number</source>
        <translation>Phone number</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Email</translation>
    </message>
    <message>
        <source>Please input phone number</source>
        <translation>Please enter the phone number</translation>
    </message>
    <message>
        <source>Please input email</source>
        <translation>Please enter the email address</translation>
    </message>
    <message>
        <source>Select region</source>
        <translation>Select region</translation>
    </message>
</context>
<!-- camera tile -->
<context>
    <name>VideoSolutionCombobox</name>
    <message>
        <source>Auto</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>Smooth</source>
        <translation>Smooth</translation>
    </message>
    <message>
        <source>SD</source>
        <translation>SD</translation>
    </message>
    <message>
        <source>HD</source>
        <translation>HD</translation>
    </message>
    <message>
        <source>FHD</source>
        <translation>FHD</translation>
    </message>
    <message>
        <source>UHD</source>
        <translation>UHD</translation>
    </message>
    <message>
        <source>HD1080p</source>
        <translation>2k</translation>
    </message>
</context>
<context>
    <name>TimeDateLineWidget</name>
    <message>
        <source>Live</source>
        <translation>Live</translation>
    </message>
</context>
<context>
    <name>VadIdoeraWidgetUI</name>
    <message>
        <source>Reading properties...</source>
        <translation>Reading properties...</translation>
    </message>
    <message>
        <source>Authing pincode...</source>
        <translation>Authing pincode...</translation>
    </message>
    <message>
        <source>Establishing a safe connection...</source>
        <translation>Establishing a safe connection...</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>Disconnecting...</translation>
    </message>
    <message>
        <source>Preparing to play...</source>
        <translation>Preparing to play...</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>house_keeping_btn_</source>
        <translation>Surveillance</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Camera is sleep</source>
        <translation>Camera is asleep</translation>
    </message>
    <message>
        <source>wakeup</source>
        <translation>wakeup</translation>
    </message>
    <message>
        <source>Click to retry</source>
        <translation>Click to retry</translation>
    </message>
    <message>
        <source>Live stream error</source>
        <translation>Live stream error</translation>
    </message>
    <message>
        <source>Unattended continuous playback</source>
        <translation>It has been playing continuously for a long time，Unattended will affect information security，continue playing?</translation>
    </message>
    <message>
        <source>continue_btn</source>
        <translation>continue</translation>
    </message>
    <message>
        <source>This device is not supported</source>
        <translation>This device is not supported</translation>
    </message>
    <message>
        <source>back_btn</source>
        <translation>continue</translation>
    </message>
    <message>
        <source>Pin Code incorrect!</source>
        <translation>Pin Code incorrect</translation>
    </message>
    <message>
        <source>Fail to play</source>
        <translation>Fail to play</translation>
    </message>
    <message>
        <source>mydevice.qivcamera.device.waring.locked</source>
        <translation>Maximum attempts reached. Device will be locked for one minute, try again later</translation>
    </message>
    <message>
        <source>Buffering...Please retry later</source>
        <translation>Buffering...Please retry later</translation>
    </message>
    <message>
        <source>This feature cannot be used while recording.</source>
        <translation>This feature cannot be used while recording.</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>QLabelSavedToFail</source>
        <translation>Saved fail</translation>
    </message>
    <message>
        <source>I can't turn anymore</source>
        <translation>I can't turn anymore</translation>
    </message>
    <message>
        <source>online</source>
        <translation>online</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>Shared</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>Stop Play</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>AudioOn</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>AudioOff</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>FullScreen(F11)</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>ExitFullScreen(F11)</translation>
    </message>
    <message>
        <source>QPushButtonScreenshot</source>
        <translation>Screenshot</translation>
    </message>
    <message>
        <source>RecordOn</source>
        <translation>Record On</translation>
    </message>
    <message>
        <source>RecordOff</source>
        <translation>Record Off</translation>
    </message>
    <message>
        <source>MM/dd/yyyy hh:mm:ss</source>
        <translation>yyyy/MM/dd hh:mm:ss</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>Replay</source>
        <translation>Replay</translation>
    </message>
    <message>
        <source>Show motor control</source>
        <translation>Show motor control</translation>
    </message>
    <message>
        <source>net error</source>
        <translation>net error</translation>
    </message>
    <message>
        <source>up to max client to play</source>
        <translation>up to max client to play</translation>
    </message>
    <message>
        <source>Buffering...</source>
        <translation>Buffering...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>VadIdoeraWidget</name>
    <message>
        <source>Pin Code incorrect!</source>
        <translation>Pin Code incorrect</translation>
    </message>
    <message>
        <source>Fail to play</source>
        <translation>Fail to play</translation>
    </message>
    <message>
        <source>Buffering...</source>
        <translation>Buffering...</translation>
    </message>
    <message>
        <source>Preparing to connect...</source>
        <translation>Preparing to connect...</translation>
    </message>
    <message>
        <source>Establishing a safe connection...</source>
        <translation>Establishing a safe connection...</translation>
    </message>
    <message>
        <source>Preparing to play...</source>
        <translation>Preparing to play...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Click to retry</source>
        <translation>Click to retry</translation>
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
        <translation>CloseWindow</translation>
    </message>
    <message>
        <source>MinWindow</source>
        <translation>MinWindow</translation>
    </message>
    <message>
        <source>RestoreWindow</source>
        <translation>RestoreWindow</translation>
    </message>
    <message>
        <source>MaxWindow</source>
        <translation>MaxWindow</translation>
    </message>
</context>
<context>
    <name>HouseKeepingWidgetZan</name>
    <message>
        <source>online</source>
        <translation>online</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>All events</source>
        <translation>All events</translation>
    </message>
    <message>
        <source>All events show</source>
        <translation>All events</translation>
    </message>
    <message>
        <source>MOVE detected</source>
        <translation>Motion detection</translation>
    </message>
    <message>
        <source>MOVE detected show</source>
        <translation>Motion detection</translation>
    </message>
    <message>
        <source>PEOPLE detected</source>
        <translation>Human detection</translation>
    </message>
    <message>
        <source>PEOPLE detected show</source>
        <translation>Human detection</translation>
    </message>
    <message>
        <source>SOUND detected</source>
        <translation>Sound detection</translation>
    </message>
    <message>
        <source>SOUND detected show</source>
        <translation>Sound detection</translation>
    </message>
    <message>
        <source>ABNORMAL SOUND detected</source>
        <translation>Sound detection</translation>
    </message>
    <message>
        <source>ABNORMAL SOUND detected show</source>
        <translation>Sound detection</translation>
    </message>
    <message>
        <source>BELL detected</source>
        <translation>Doorbell event</translation>
    </message>
    <message>
        <source>BELL detected show</source>
        <translation>Doorbell event</translation>
    </message>
    <message>
        <source>CRY detected</source>
        <translation>Crying detection</translation>
    </message>
    <message>
        <source>CRY detected show</source>
        <translation>Crying detection</translation>
    </message>
    <message>
        <source>NOBODY detected</source>
        <translation>Nobody detection</translation>
    </message>
    <message>
        <source>NOBODY detected show</source>
        <translation>Nobody detection</translation>
    </message>
    <message>
        <source>Unattend detected</source>
        <translation>Unattend detection</translation>
    </message>
    <message>
        <source>Unattend detected show</source>
        <translation>Unattend detection</translation>
    </message>
    <message>
        <source>Fence detected</source>
        <translation>Fence detection</translation>
    </message>
    <message>
        <source>Fence detected show</source>
        <translation>Fence detection</translation>
    </message>
    <message>
        <source>undefine event</source>
        <translation>undefine event</translation>
    </message>
    <message>
        <source>NothingUnusualDetected</source>
        <translation>No record available</translation>
    </message>
    <message>
        <source>loading_dialog_tip</source>
        <translation>Loading,please wait...</translation>
    </message>
    <message>
        <source>loading_dialog_tip_ErrorCode</source>
        <translation>Loading failed,ErrorCode:</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>QLabelSavedToFail</source>
        <translation>Saved fail</translation>
    </message>
    <message>
        <source>DownLoad</source>
        <translation>DownLoad</translation>
    </message>
    <message>
        <source>Start Play</source>
        <translation>Start Play</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>Stop Play</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>AudioOn</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>AudioOff</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>FullScreen</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>ExitFullScreen</translation>
    </message>
    <message>
        <source>Hls slice download error</source>
        <translation>Play error</translation>
    </message>
    <message>
        <source>Hls m3u8 download error</source>
        <translation>Play error</translation>
    </message>
</context>
<context>
    <name>HouseKeepingWidgetQivora</name>
    <message>
        <source>online</source>
        <translation>online</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>All events</source>
        <translation>All events</translation>
    </message>
    <message>
        <source>All events show</source>
        <translation>All events</translation>
    </message>
    <message>
        <source>PEOPLE detected</source>
        <translation>Person Event</translation>
    </message>
    <message>
        <source>PEOPLE detected show</source>
        <translation>Person event</translation>
    </message>
    <message>
        <source>PEOPLE lingerChange</source>
        <translation>Person Event</translation>
    </message>
    <message>
        <source>PEOPLE lingerChange show</source>
        <translation>Person Event</translation>
    </message>
    <message>
        <source>PEOPLE lingerChange2</source>
        <translation>Motion Detection</translation>
    </message>
    <message>
        <source>PEOPLE lingerChange2 show</source>
        <translation>Person Event</translation>
    </message>
    <message>
        <source>BELL detected</source>
        <translation>Doorbell event</translation>
    </message>
    <message>
        <source>BELL detected show</source>
        <translation>Someone presses the doorbell</translation>
    </message>
    <message>
        <source>BELL detected2</source>
        <translation>Ring the doorbell</translation>
    </message>
    <message>
        <source>BELL detected2 show</source>
        <translation>Someone presses the doorbell</translation>
    </message>
    <message>
        <source>undefine event</source>
        <translation>undefine event</translation>
    </message>
    <message>
        <source>NothingUnusualDetected</source>
        <translation>No record available</translation>
    </message>
    <message>
        <source>loading_dialog_tip</source>
        <translation>Loading,please wait...</translation>
    </message>
    <message>
        <source>loading_dialog_tip_ErrorCode</source>
        <translation>Loading failed,ErrorCode:</translation>
    </message>
    <message>
        <source>QLabelSavedTo</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>QLabelSavedToFail</source>
        <translation>Saved fail</translation>
    </message>
    <message>
        <source>DownLoad</source>
        <translation>DownLoad</translation>
    </message>
    <message>
        <source>Start Play</source>
        <translation>Start Play</translation>
    </message>
    <message>
        <source>Stop Play</source>
        <translation>Stop Play</translation>
    </message>
    <message>
        <source>AudioOn</source>
        <translation>AudioOn</translation>
    </message>
    <message>
        <source>AudioOff</source>
        <translation>AudioOff</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>FullScreen</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>ExitFullScreen</translation>
    </message>
</context>
</TS>
