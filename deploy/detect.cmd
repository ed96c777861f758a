@echo off
rem Detection rule for the pkgmend repair of the Talvery USB 3.0 host
rem controller driver package: pkgmend.exe beside this script judges the
rem machine with its own version check and outcome record, prints one line
rem and ends with
rem   0  repaired: no old 2.0/2.1 version registered, new package registered
rem   1  not repaired: an old 2.0/2.1 version is still registered
rem   2  not repaired: the new package is not registered
rem   3  an entry could not be read, or pkgmend.exe could not be run
rem When it is not repaired, the line ends with what pkgmend's outcome
rem record says of its last run.  This script reads nothing itself.
setlocal EnableExtensions DisableDelayedExpansion
set "TOOL=%~dp0pkgmend.exe"
rem cmd waits for a program it starts from a script, windowless or not.
"%TOOL%" -detect_only
set "CODE=%ERRORLEVEL%"
for %%c in (0 1 2 3) do if "%CODE%"=="%%c" exit /b %%c
rem Printed with delayed expansion: the folder's name may hold & or ^.
setlocal EnableDelayedExpansion
echo pkgmend detection: cannot run !TOOL! (exit code !CODE!)
exit /b 3
