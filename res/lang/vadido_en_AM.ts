<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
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
<!-- end of shell -->
</TS>
