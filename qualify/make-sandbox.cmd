@echo off
rem Writes pkgmend-qualify.wsb beside this script: a Windows Sandbox that maps
rem this folder (writable, so the report lands here) and runs the kit at logon.
rem Windows Sandbox takes only an absolute HostFolder that exists, and only this
rem script knows where the kit was unzipped.
rem No delayed expansion: it would take a "!" out of the folder's name. The name
rem reaches the file through a for variable, which cmd does not parse again.
setlocal DisableDelayedExpansion
rem UTF-8, as the .wsb is read, for a folder named outside the console's code page.
chcp 65001 >nul
set "kit=%~dp0"
rem Without its last backslash, except at a drive's root ("E:\", not "E:").
if not "%kit:~-2%"==":\" set "kit=%kit:~0,-1%"
set "kit=%kit:&=&amp;%"
set "wsb=%~dp0pkgmend-qualify.wsb"
rem One line at a time: Wine's cmd, where this is checked, loses a redirected block.
  echo ^<Configuration^>>"%wsb%"
  echo   ^<MappedFolders^>>>"%wsb%"
  echo     ^<MappedFolder^>>>"%wsb%"
for %%k in ("%kit%") do echo       ^<HostFolder^>%%~k^</HostFolder^>>>"%wsb%"
  echo       ^<SandboxFolder^>C:\pkgmend-qualify^</SandboxFolder^>>>"%wsb%"
  echo       ^<ReadOnly^>false^</ReadOnly^>>>"%wsb%"
  echo     ^</MappedFolder^>>>"%wsb%"
  echo   ^</MappedFolders^>>>"%wsb%"
  echo   ^<Networking^>Disable^</Networking^>>>"%wsb%"
  echo   ^<LogonCommand^>>>"%wsb%"
  echo     ^<Command^>cmd.exe /c C:\pkgmend-qualify\sandbox-logon.cmd ^> C:\pkgmend-qualify\qualify-output.txt 2^>^&amp;1^</Command^>>>"%wsb%"
  echo   ^</LogonCommand^>>>"%wsb%"
  echo ^</Configuration^>>>"%wsb%"
for %%w in ("%wsb%") do echo Wrote %%~w
echo Open it to run the kit in Windows Sandbox; qualify-report.xml and qualify-output.txt appear in this folder.
