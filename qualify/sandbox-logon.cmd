@echo off
rem The logon command of the Windows Sandbox that make-sandbox.cmd writes:
rem first the documented workaround for Smart App Control's policy, under which
rem each Windows Installer call in a sandbox of Windows 11 24H2 and later can
rem wait minutes for a trust check; the deletes left for a restart, which would
rem close the sandbox, dropped; then the kit, its report beside this script.
rem Arguments go on to the kit (journey names).
setlocal DisableDelayedExpansion
set "policy=HKLM\SYSTEM\CurrentControlSet\Control\CI\Policy"
set "citool=%SystemRoot%\System32\CiTool.exe"
rem Only where that policy exists: elsewhere nothing is changed.
reg query "%policy%" /v VerifiedAndReputablePolicyState >nul 2>&1
if errorlevel 1 goto kit
echo sandbox-logon: VerifiedAndReputablePolicyState set to 0
reg add "%policy%" /v VerifiedAndReputablePolicyState /t REG_DWORD /d 0 /f >nul
if not exist "%citool%" goto kit
echo sandbox-logon: CiTool -r
"%citool%" -r
:kit
call "%~dp0drop-pending-deletes.cmd"
"%~dp0pkgmend-qualify.exe" --this-machine-is-disposable --report "%~dp0qualify-report.xml" %*
