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
</context>
</TS>
