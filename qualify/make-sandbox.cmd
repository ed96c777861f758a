@echo off
rem Writes pkgmend-qualify.wsb beside this script: a Windows Sandbox that maps
rem this folder (writable, so the report lands here) and runs the kit at logon.
rem Windows Sandbox takes only an absolute HostFolder that exists, and only this
rem script knows where the kit was unzipped.
setlocal EnableDelayedExpansion
rem UTF-8, as the .wsb is read, for a folder named outside the console's code page.
chcp 65001 >nul
set "kit=%~dp0"
set "kit=%kit:~0,-1%"
set "kit=%kit:&=&amp;%"
set "wsb=%~dp0pkgmend-qualify.wsb"
rem One line at a time: Wine's cmd, where this is checked, loses a redirected block.
  echo ^<Configuration^>>"!wsb!"
  echo   ^<MappedFolders^>>>"!wsb!"
  echo     ^<MappedFolder^>>>"!wsb!"
  echo       ^<HostFolder^>!kit!^</HostFolder^>>>"!wsb!"
  echo       ^<SandboxFolder^>C:\pkgmend-qualify^</SandboxFolder^>>>"!wsb!"
  echo       ^<ReadOnly^>false^</ReadOnly^>>>"!wsb!"
  echo     ^</MappedFolder^>>>"!wsb!"
  echo   ^</MappedFolders^>>>"!wsb!"
  echo   ^<Networking^>Disable^</Networking^>>>"!wsb!"
  echo   ^<LogonCommand^>>>"!wsb!"
  echo     ^<Command^>cmd.exe /c C:\pkgmend-qualify\pkgmend-qualify.exe --this-machine-is-disposable --report C:\pkgmend-qualify\qualify-report.xml ^> C:\pkgmend-qualify\qualify-output.txt 2^>^&amp;1^</Command^>>>"!wsb!"
  echo   ^</LogonCommand^>>>"!wsb!"
  echo ^</Configuration^>>>"!wsb!"
echo Wrote !wsb!
echo Open it to run the kit in Windows Sandbox; qualify-report.xml and qualify-output.txt appear in this folder.
