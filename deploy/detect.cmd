@echo off
rem Detection rule for the pkgmend repair of the Talvery USB 3.0 host
rem controller driver package.  Prints one line and exits with
rem   0  repaired: no old 2.0/2.1 version registered, new package registered
rem   1  not repaired: an old 2.0/2.1 version is still registered
rem   2  not repaired: the new package is not registered
rem   3  the registry could not be read with reg.exe
rem It needs nothing but reg.exe and cmd itself (no findstr: Wine's is a
rem stub that always reports a match).  Every query names the 32-bit
rem registry view, so a 32-bit and a 64-bit cmd give the same answer.
setlocal EnableExtensions DisableDelayedExpansion

rem ---- Settings: the new package's uninstall key and its registry view.
set "NEW_PACKAGE_KEY=HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6F2B9D41-3C7E-4A58-B0D3-E41A5C8F2B70}"
set "NEW_PACKAGE_VIEW=32"
rem ---- End of settings.

set "UNINSTALL=HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
set "OLD_CODE={9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
rem By its full path: an agent may start us with a thin PATH, or in a
rem folder where a program of that name could be planted.  Unquoted, as
rem for /f would take the quotes off; the system folder has no blanks.
set "REG=%SystemRoot%\System32\reg.exe"

%REG% query "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion" /reg:32 >nul 2>&1
if errorlevel 1 goto no_registry

rem Both entries, in the order the tool reads them.
set "ENTRY=%UNINSTALL%\InstallShield_%OLD_CODE%"
call :old_version
if defined OLD_VERSION goto old_found
set "ENTRY=%UNINSTALL%\%OLD_CODE%"
call :old_version
if defined OLD_VERSION goto old_found

%REG% query "%NEW_PACKAGE_KEY%" /reg:%NEW_PACKAGE_VIEW% >nul 2>&1
if errorlevel 1 goto new_missing

rem Texts from the registry and the settings are printed with delayed
rem expansion: it comes after cmd has looked for & | < > ( ) in the line.
setlocal EnableDelayedExpansion
echo pkgmend detection: repaired, no old 2.0/2.1 version registered, new package registered in !NEW_PACKAGE_KEY!
exit /b 0

:old_found
setlocal EnableDelayedExpansion
echo pkgmend detection: not repaired, old version !OLD_VERSION! still registered in !ENTRY!
exit /b 1

:new_missing
setlocal EnableDelayedExpansion
echo pkgmend detection: not repaired, new package not registered in !NEW_PACKAGE_KEY! (!NEW_PACKAGE_VIEW!-bit view)
exit /b 2

:no_registry
setlocal EnableDelayedExpansion
echo pkgmend detection: cannot read the 32-bit registry view with !REG!
exit /b 3


rem Sets OLD_VERSION to the "DisplayVersion" of the key ENTRY when the tool
rem takes it for an old 2.0 or 2.1 version: the leading decimal number of
rem each component (none: 0), major 2 and minor 0 or 1.  An absent entry
rem or value, or a text of 128 characters or more (more than the tool
rem reads), is no old version.
:old_version
set "OLD_VERSION="
set "LINE="
rem The value's line is the last one: "    DisplayVersion    REG_SZ    2.1.0.0".
rem (Wine's reg.exe prints its errors on standard output.)
for /f "delims=" %%l in ('%REG% query "%ENTRY%" /v DisplayVersion /reg:32 2^>nul') do set "LINE=%%l"
if not defined LINE exit /b 0
rem A quote would end the quoted strings below; it is not a digit, a full
rem stop or a minus sign, so any other such character gives the same answer.
set "LINE=%LINE:"=_%"
set "VER=%LINE:*    DisplayVersion    =%"
if "%VER%"=="%LINE%" exit /b 0
rem Then the type and four blanks; the text keeps its own leading blanks.
set "VER=%VER:*    =%"
if not defined VER exit /b 0
set "SHOWN=%VER%"
rem Wine's cmd reads past the end for an offset beyond the text, so the
rem length is tested in a copy padded with "#", a mark the text then lacks.
set "VER=%VER:#=_%"
set "PADDED=%VER%################################################################################################################################"
if not "%PADDED:~127,1%"=="#" exit /b 0
rem A leading "x" on every component keeps empty ones ("2..1" has an empty
rem minor, as for the tool); the one appended gives a bare "2" a minor.
set "PARTS=x%VER:.=.x%.x"
for /f "tokens=1,2 delims=." %%m in ("%PARTS%") do (
    set "MAJOR=%%m"
    set "MINOR=%%n"
)
set "TEXT=%MAJOR:~1%"
call :leading_number
if not "%NUMBER%"=="2" exit /b 0
set "TEXT=%MINOR:~1%"
call :leading_number
if "%NUMBER%"=="0" set "OLD_VERSION=%SHOWN%"
if "%NUMBER%"=="1" set "OLD_VERSION=%SHOWN%"
exit /b 0

rem Sets NUMBER to the leading decimal number of TEXT when it is 0 to 9
rem (leading zeros skipped; no digits: 0), otherwise to "other".  After a
rem minus sign only zero stays in that range.
:leading_number
rem ".." marks the end (a component holds no full stop) and keeps the
rem offsets below inside the text.
set "REST=%TEXT%.."
set "NEGATIVE="
if "%REST:~0,1%"=="-" (
    set "NEGATIVE=1"
    set "REST=%REST:~1%"
)
:skip_zero
if "%REST:~0,1%"=="0" (
    set "REST=%REST:~1%"
    goto skip_zero
)
set "NUMBER=0"
set "FIRST=%REST:~0,1%"
set "SECOND=%REST:~1,1%"
for %%g in (1 2 3 4 5 6 7 8 9) do if "%FIRST%"=="%%g" set "NUMBER=%%g"
if "%NUMBER%"=="0" exit /b 0
if defined NEGATIVE set "NUMBER=other"
for %%g in (0 1 2 3 4 5 6 7 8 9) do if "%SECOND%"=="%%g" set "NUMBER=other"
exit /b 0
