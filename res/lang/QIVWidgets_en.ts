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
    <name>QIVMessageBox</name>
    <message>
        <source>QPushButtonClose</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>QPushButtonOK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>QPushButtonCancel</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
