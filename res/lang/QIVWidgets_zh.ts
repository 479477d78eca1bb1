<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QIVMessageBox</name>
    <message>
        <source>QPushButtonClose</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>QPushButtonOK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>QPushButtonCancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>QPushButtonYes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>QPushButtonNo</source>
        <translation>否</translation>
    </message>
    <message>
        <source>QPushButtonRetry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>QPushButtonIgnore</source>
        <translation>忽略</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
</context>
<context>
    <name>QIVChildWindow</name>
    <message>
        <source>ChildWindowTitle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QIVChildWindow_QPushButtonOK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QIVChildWindow_QPushButtonCancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QPushButtonOK</source>
        <translation type="obsolete">确定</translation>
    </message>
    <message>
        <source>QPushButtonCancel</source>
        <translation type="obsolete">取消</translation>
    </message>
</context>
</TS>
