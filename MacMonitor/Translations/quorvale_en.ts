<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- English texts of the application, one message per key, sorted by key. -->
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="error.generic">
        <source>Something went wrong. Please try again.</source>
        <translation>Something went wrong. Please try again.</translation>
    </message>
    <message id="error.limit">
        <source>Your account has reached its limit of monitored computers.</source>
        <translation>Your account has reached its limit of monitored computers.</translation>
    </message>
    <message id="error.login_item">
        <source>Start at login could not be changed.</source>
        <translation>Start at login could not be changed.</translation>
    </message>
    <message id="error.offline">
        <source>No internet connection. Please try again when you are online.</source>
        <translation>No internet connection. Please try again when you are online.</translation>
    </message>
    <message id="error.remove_offline">
        <source>This computer could not be removed. Please try again when you are online.</source>
        <translation>This computer could not be removed. Please try again when you are online.</translation>
    </message>
    <message id="error.still_home_no_router">
        <source>Your router could not be found. Please try again in a moment.</source>
        <translation>Your router could not be found. Please try again in a moment.</translation>
    </message>
    <message id="error.too_many">
        <source>Too many attempts. Please wait a moment and try again.</source>
        <translation>Too many attempts. Please wait a moment and try again.</translation>
    </message>
    <message id="error.unavailable">
        <source>The service is unavailable right now. Please try again later.</source>
        <translation>The service is unavailable right now. Please try again later.</translation>
    </message>
    <message id="status.default_place">
        <source>Home</source>
        <translation>Home</translation>
    </message>
</context>
</TS>
