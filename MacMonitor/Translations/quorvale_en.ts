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
    <message id="first_run.window_title">
        <source>Quorvale Internet Monitor</source>
        <translation>Quorvale Internet Monitor</translation>
    </message>
    <message id="install.button">
        <source>Install and Open</source>
        <translation>Install and Open</translation>
    </message>
    <message id="install.failed">
        <source>Quorvale Internet Monitor could not be installed. Try again, or copy its folder into ~/Applications yourself.</source>
        <translation>Quorvale Internet Monitor could not be installed. Try again, or copy its folder into ~/Applications yourself.</translation>
    </message>
    <message id="install.failed.old">
        <source>An older copy in ~/Applications could not be replaced. Quit it or remove it, then try again.</source>
        <translation>An older copy in ~/Applications could not be replaced. Quit it or remove it, then try again.</translation>
    </message>
    <message id="install.line">
        <source>Quorvale Internet Monitor is running from a download or a removable drive. Installing copies it into ~/Applications in your home folder, adds it to your applications menu and opens it from there.</source>
        <translation>Quorvale Internet Monitor is running from a download or a removable drive. Installing copies it into ~/Applications in your home folder, adds it to your applications menu and opens it from there.</translation>
    </message>
    <message id="install.login">
        <source>Once installed, it starts when you log in and keeps checking your home internet connection in the background.</source>
        <translation>Once installed, it starts when you log in and keeps checking your home internet connection in the background.</translation>
    </message>
    <message id="install.show_applications">
        <source>Show the Install Folder</source>
        <translation>Show the Install Folder</translation>
    </message>
    <message id="install.title">
        <source>Install Quorvale Internet Monitor on this computer</source>
        <translation>Install Quorvale Internet Monitor on this computer</translation>
    </message>
    <message id="install.try_again">
        <source>Try Again</source>
        <translation>Try Again</translation>
    </message>
    <message id="install.window_title">
        <source>Install Quorvale Internet Monitor</source>
        <translation>Install Quorvale Internet Monitor</translation>
    </message>
    <message id="install.working">
        <source>Installing…</source>
        <translation>Installing…</translation>
    </message>
    <message id="keep.lid">
        <source>The lid stays open</source>
        <translation>The lid stays open</translation>
    </message>
    <message id="keep.power">
        <source>The computer stays plugged in, or has enough battery</source>
        <translation>The computer stays plugged in, or has enough battery</translation>
    </message>
    <message id="keep.screen">
        <source>The screen may turn off or lock</source>
        <translation>The screen may turn off or lock</translation>
    </message>
    <message id="keep.title">
        <source>Checks keep running while</source>
        <translation>Checks keep running while</translation>
    </message>
    <message id="keep_awake_ask.body">
        <source>While this computer is plugged in, the app can keep it from going to sleep, so the checks go on. The screen can still turn off.</source>
        <translation>While this computer is plugged in, the app can keep it from going to sleep, so the checks go on. The screen can still turn off.</translation>
    </message>
    <message id="keep_awake_ask.no">
        <source>Not Now</source>
        <translation>Not Now</translation>
    </message>
    <message id="keep_awake_ask.title">
        <source>Keep checking while plugged in?</source>
        <translation>Keep checking while plugged in?</translation>
    </message>
    <message id="keep_awake_ask.yes">
        <source>Keep Awake</source>
        <translation>Keep Awake</translation>
    </message>
    <message id="menu.battery">
        <source>Running on battery. Plug in to keep the checks steady.</source>
        <translation>Running on battery. Plug in to keep the checks steady.</translation>
    </message>
    <message id="menu.keep_awake">
        <source>Keep Awake While Plugged In</source>
        <translation>Keep Awake While Plugged In</translation>
    </message>
    <message id="menu.keep_awake.note">
        <source>While plugged in, the computer does not fall asleep on its own, so the checks keep running.</source>
        <translation>While plugged in, the computer does not fall asleep on its own, so the checks keep running.</translation>
    </message>
    <message id="menu.login_item">
        <source>Start at Login</source>
        <translation>Start at Login</translation>
    </message>
    <message id="menu.login_item.approval">
        <source>Start at login waits for your approval in the system settings.</source>
        <translation>Start at login waits for your approval in the system settings.</translation>
    </message>
    <message id="menu.pause">
        <source>Pause Checks</source>
        <translation>Pause Checks</translation>
    </message>
    <message id="menu.quit">
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message id="menu.remove">
        <source>Remove This Computer</source>
        <translation>Remove This Computer</translation>
    </message>
    <message id="menu.resume">
        <source>Resume Checks</source>
        <translation>Resume Checks</translation>
    </message>
    <message id="menu.set_up">
        <source>Set Up…</source>
        <translation>Set Up…</translation>
    </message>
    <message id="menu.slept">
        <source>This computer slept from %1 to %2. No checks ran while it slept.</source>
        <translation>This computer slept from %1 to %2. No checks ran while it slept.</translation>
    </message>
    <message id="menu.still_home">
        <source>I Am Still at %1</source>
        <translation>I Am Still at %1</translation>
    </message>
    <message id="menu.title">
        <source>Quorvale Internet Monitor</source>
        <translation>Quorvale Internet Monitor</translation>
    </message>
    <message id="setup.code.body">
        <source>Enter this code in your account to connect this computer:</source>
        <translation>Enter this code in your account to connect this computer:</translation>
    </message>
    <message id="setup.code.expiry">
        <source>The code is valid for a few minutes.</source>
        <translation>The code is valid for a few minutes.</translation>
    </message>
    <message id="setup.code.local_network">
        <source>The app recognises your home network by its router. It does not look at the other devices on your network.</source>
        <translation>The app recognises your home network by its router. It does not look at the other devices on your network.</translation>
    </message>
    <message id="setup.code.spoken">
        <source>Code: %1</source>
        <translation>Code: %1</translation>
    </message>
    <message id="setup.code.title">
        <source>Connect this computer</source>
        <translation>Connect this computer</translation>
    </message>
    <message id="setup.code.waiting">
        <source>Waiting for the code to be entered…</source>
        <translation>Waiting for the code to be entered…</translation>
    </message>
    <message id="setup.continue">
        <source>Continue</source>
        <translation>Continue</translation>
    </message>
    <message id="setup.done.body">
        <source>This computer now checks the internet connection at %1.</source>
        <translation>This computer now checks the internet connection at %1.</translation>
    </message>
    <message id="setup.done.close">
        <source>Done</source>
        <translation>Done</translation>
    </message>
    <message id="setup.done.lid">
        <source>Closing the lid puts the computer to sleep, and the checks pause until it wakes.</source>
        <translation>Closing the lid puts the computer to sleep, and the checks pause until it wakes.</translation>
    </message>
    <message id="setup.done.menu">
        <source>Quorvale Internet Monitor now lives in the system tray. Click its mark to see the status.</source>
        <translation>Quorvale Internet Monitor now lives in the system tray. Click its mark to see the status.</translation>
    </message>
    <message id="setup.done.menu.no_tray">
        <source>This desktop has no system tray: open Quorvale Internet Monitor again from your applications menu to see its status and menu.</source>
        <translation>This desktop has no system tray: open Quorvale Internet Monitor again from your applications menu to see its status and menu.</translation>
    </message>
    <message id="setup.done.title">
        <source>You’re all set</source>
        <translation>You’re all set</translation>
    </message>
    <message id="setup.expired">
        <source>This code is no longer valid. Get a new code to continue.</source>
        <translation>This code is no longer valid. Get a new code to continue.</translation>
    </message>
    <message id="setup.getting_code">
        <source>Getting a code…</source>
        <translation>Getting a code…</translation>
    </message>
    <message id="setup.keep_awake">
        <source>The checks run while this computer is awake.</source>
        <translation>The checks run while this computer is awake.</translation>
    </message>
    <message id="setup.learn_more">
        <source>Learn more</source>
        <translation>Learn more</translation>
    </message>
    <message id="setup.line">
        <source>Quorvale Internet Monitor checks your home internet connection from this computer and reports what it finds to your account.</source>
        <translation>Quorvale Internet Monitor checks your home internet connection from this computer and reports what it finds to your account.</translation>
    </message>
    <message id="setup.line2">
        <source>Follow the results in your account, on your phone or in a browser.</source>
        <translation>Follow the results in your account, on your phone or in a browser.</translation>
    </message>
    <message id="setup.line3">
        <source>Only checks at home count: when this computer is somewhere else, it says so and waits until it is back.</source>
        <translation>Only checks at home count: when this computer is somewhere else, it says so and waits until it is back.</translation>
    </message>
    <message id="setup.line4">
        <source>While this computer sleeps, no checks run.</source>
        <translation>While this computer sleeps, no checks run.</translation>
    </message>
    <message id="setup.local_network.body">
        <source>To know when it is at home, the app reads which router this computer is connected to.</source>
        <translation>To know when it is at home, the app reads which router this computer is connected to.</translation>
    </message>
    <message id="setup.new_code">
        <source>Get a New Code</source>
        <translation>Get a New Code</translation>
    </message>
    <message id="setup.removed_note">
        <source>This computer was removed from your account. Connect it again to go on checking.</source>
        <translation>This computer was removed from your account. Connect it again to go on checking.</translation>
    </message>
    <message id="setup.start_at_login">
        <source>Start at login</source>
        <translation>Start at login</translation>
    </message>
    <message id="setup.start_at_login.note">
        <source>With start at login on, the checks start again by themselves after a restart.</source>
        <translation>With start at login on, the checks start again by themselves after a restart.</translation>
    </message>
    <message id="setup.title">
        <source>Welcome to Quorvale Internet Monitor</source>
        <translation>Welcome to Quorvale Internet Monitor</translation>
    </message>
    <message id="status.all_good">
        <source>%1: the internet works (checked at %2)</source>
        <translation>%1: the internet works (checked at %2)</translation>
    </message>
    <message id="status.away">
        <source>Away from %1</source>
        <translation>Away from %1</translation>
    </message>
    <message id="status.away.hint">
        <source>Checks pause while this computer is away from %1.</source>
        <translation>Checks pause while this computer is away from %1.</translation>
    </message>
    <message id="status.default_place">
        <source>Home</source>
        <translation>Home</translation>
    </message>
    <message id="status.first_check">
        <source>%1: first check under way…</source>
        <translation>%1: first check under way…</translation>
    </message>
    <message id="status.internet_down">
        <source>%1: the internet is down, the router answers (checked at %2)</source>
        <translation>%1: the internet is down, the router answers (checked at %2)</translation>
    </message>
    <message id="status.token_locked">
        <source>The keyring is locked, so this computer’s key can’t be read: unlock the keyring and the checks go on</source>
        <translation>The keyring is locked, so this computer’s key can’t be read: unlock the keyring and the checks go on</translation>
    </message>
    <message id="status.token_no_answer">
        <source>The keyring does not respond, so this computer’s key can’t be read; the checks go on once it does</source>
        <translation>The keyring does not respond, so this computer’s key can’t be read; the checks go on once it does</translation>
    </message>
    <message id="status.token_unreadable">
        <source>Can’t read this computer’s key now; the checks go on once it can be read</source>
        <translation>Can’t read this computer’s key now; the checks go on once it can be read</translation>
    </message>
    <message id="status.not_set_up">
        <source>Not set up yet</source>
        <translation>Not set up yet</translation>
    </message>
    <message id="status.paused">
        <source>Checks are paused</source>
        <translation>Checks are paused</translation>
    </message>
    <message id="status.place_unsure">
        <source>Not sure whether this computer is at %1</source>
        <translation>Not sure whether this computer is at %1</translation>
    </message>
    <message id="status.removed">
        <source>This computer was removed from your account</source>
        <translation>This computer was removed from your account</translation>
    </message>
    <message id="status.removed.hint">
        <source>Set it up again to resume the checks.</source>
        <translation>Set it up again to resume the checks.</translation>
    </message>
    <message id="status.removing">
        <source>Removing this computer…</source>
        <translation>Removing this computer…</translation>
    </message>
    <message id="status.router_down">
        <source>%1: the router does not answer (checked at %2)</source>
        <translation>%1: the router does not answer (checked at %2)</translation>
    </message>
    <message id="status.saved">
        <source>Readings are kept and will be sent when the internet is back.</source>
        <translation>Readings are kept and will be sent when the internet is back.</translation>
    </message>
    <message id="status.setting_up">
        <source>Setting up…</source>
        <translation>Setting up…</translation>
    </message>
    <message id="status.slow">
        <source>%1: the internet is slow (checked at %2)</source>
        <translation>%1: the internet is slow (checked at %2)</translation>
    </message>
    <message id="status.unavailable">
        <source>The service has paused the checks for now</source>
        <translation>The service has paused the checks for now</translation>
    </message>
    <message id="status.waiting_for_network">
        <source>Waiting for the network…</source>
        <translation>Waiting for the network…</translation>
    </message>
    <message id="status.waiting_for_yes">
        <source>Waiting for you to confirm the place</source>
        <translation>Waiting for you to confirm the place</translation>
    </message>
    <message id="status_window.close">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="status_window.line">
        <source>Home network: %1</source>
        <translation>Home network: %1</translation>
    </message>
    <message id="status_window.menu_bar">
        <source>Quorvale Internet Monitor keeps running in the system tray when this window is closed.</source>
        <translation>Quorvale Internet Monitor keeps running in the system tray when this window is closed.</translation>
    </message>
    <message id="status_window.menu_bar.no_tray">
        <source>Quorvale Internet Monitor keeps running when this window is closed. Open it again from your applications menu to see its menu.</source>
        <translation>Quorvale Internet Monitor keeps running when this window is closed. Open it again from your applications menu to see its menu.</translation>
    </message>
    <message id="status_window.resume">
        <source>Resume</source>
        <translation>Resume</translation>
    </message>
    <message id="update.available">
        <source>A new version is available.</source>
        <translation>A new version is available.</translation>
    </message>
    <message id="update.button">
        <source>Get the Update…</source>
        <translation>Get the Update…</translation>
    </message>
    <message id="update.required">
        <source>This version is too old. Please update to keep the checks running.</source>
        <translation>This version is too old. Please update to keep the checks running.</translation>
    </message>
</context>
</TS>
