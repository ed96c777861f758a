# Detection rule for the pkgmend repair of the Talvery USB 3.0 host
# controller driver package, for deployment systems whose detection scripts
# are PowerShell (Intune, Configuration Manager).  The lines and exit codes
# are those of pkgmend.exe -detect_only (and so of detect.cmd); it needs
# nothing beside itself, as those systems run detection without the
# package's files.  Prints one line and exits with
#   0  repaired: no old 2.0/2.1 version registered, new package registered
#   1  not repaired: an old 2.0/2.1 version is still registered
#   2  not repaired: the new package is not registered
#   3  the registry could not be read, or an entry's "DisplayVersion" is one
#      this script cannot read exactly as pkgmend does (the line names it)
# pkgmend reads "DisplayVersion" with RegQueryValueExA into 128 bytes,
# whatever its type, in the 32-bit view.  This script reads the value's
# type and bytes exactly (RegQueryValueExW) and judges only what it can
# turn into the bytes pkgmend gets: texts converted to the machine's ANSI
# code page, other types byte for byte.  Windows PowerShell 5.1: its
# code-page encodings map characters the code page lacks to look-alikes,
# as Windows does for pkgmend.

# ---- Settings: the new package's uninstall key and its registry view.
$NewPackageKey = 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6F2B9D41-3C7E-4A58-B0D3-E41A5C8F2B70}'
$NewPackageView = 32
# Configuration Manager takes any exit code but 0 for a failed detection:
# $true there makes "not repaired" (1 and 2) print nothing and end with 0.
$NotRepairedPrintsNothing = $false
# ---- End of settings.

# A failing call ends the script with 3, never with a verdict.
$ErrorActionPreference = 'Stop'
$Uninstall = 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
$OldCode = '{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}'
# Where pkgmend keeps its outcome record (LastOutcome, LastRun, ...).
$ProgramKey = 'HKLM\SOFTWARE\Talvery Electronics\pkgmend'
# What pkgmend takes for an old version: major 2 with minor 0 or 1, from at
# most this many bytes, the terminator included.
$OldMajor = 2
$OldMinors = 0, 1
$ReadSize = 128
# Value types judged: texts (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are
# converted as RegQueryValueExA converts them; the others are read byte for
# byte, a REG_DWORD of exactly 4 bytes and a REG_QWORD of exactly 8.  Any
# other type (REG_LINK, 8 to 10, unknown ones) or length is not judged.
$TextTypes = 1, 2, 7
$ByteTypes = 0, 3
$SizedTypes = @{ 4 = 4; 11 = 8 }
# A converted text this close to the buffer's size is not judged: how its
# terminator counts there is not measured.
$TextEdge = 3
# The characters shown as they are; any other is shown as "_".
$Safe = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_+,;:/()[]{}@$'' '
# The words pkgmend writes as LastOutcome and how the line words them, as
# pkgmend.exe -detect_only does.
$Phrases = [ordered]@{
    'repaired'              = 'repaired the machine'
    'installed'             = 'installed the new package'
    'removed'               = 'removed the old package'
    'nothing-to-do'         = 'found nothing to do'
    'restart-needed'        = 'needs a restart to finish'
    'no-setup'              = 'found no setup'
    'setup-failed'          = 'saw the setup fail'
    'removal-failed'        = 'saw the removal fail'
    'busy'                  = 'found Windows Installer busy'
    'old-package-installed' = 'found the old package still installed'
    'started'               = 'did not finish'
}

function Finish([int]$Code, [string]$Line, [object[]]$Fields) {
    if (-not ($NotRepairedPrintsNothing -and ($Code -eq 1 -or $Code -eq 2))) {
        [Console]::Out.WriteLine('pkgmend detection: ' + ($Line -f $Fields))
    } else {
        $Code = 0
    }
    exit $Code
}

# A key of HKEY_LOCAL_MACHINE, written HKLM\... or HKEY_LOCAL_MACHINE\...;
# $null when it does not exist.
function Open-Key([string]$Path, [int]$Bits) {
    if ($Path -notmatch '^(HKLM|HKEY_LOCAL_MACHINE)\\(.+)$') { throw ('not a key of HKEY_LOCAL_MACHINE: ' + $Path) }
    $sub = $Matches[2]
    $view = [Microsoft.Win32.RegistryView]::Registry32
    if ($Bits -eq 64) { $view = [Microsoft.Win32.RegistryView]::Registry64 }
    $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, $view)
    $base.OpenSubKey($sub)
}

function Shown([byte[]]$Text) {
    $chars = foreach ($b in $Text) {
        if ($b -lt 128 -and $Safe.IndexOf([char]$b) -ge 0) { [char]$b } else { '_' }
    }
    -join $chars
}

# The type and exact bytes of a value; $null when it does not exist.
function Read-Raw($Key, [string]$Name) {
    $type = 0
    $size = 0
    $status = [PkgmendDetection.Native]::RegQueryValueExW($Key.Handle, $Name, [IntPtr]::Zero, [ref]$type, $null, [ref]$size)
    if ($status -eq 2) { return $null }
    if ($status -ne 0) { throw ('RegQueryValueExW failed: ' + $status) }
    $data = New-Object byte[] $size
    $status = [PkgmendDetection.Native]::RegQueryValueExW($Key.Handle, $Name, [IntPtr]::Zero, [ref]$type, $data, [ref]$size)
    if ($status -ne 0) { throw ('RegQueryValueExW failed: ' + $status) }
    if ($size -lt $data.Length) { $data = [byte[]]@($data | Select-Object -First $size) }
    @{ Type = $type; Bytes = $data }
}

# The leading number of the component at $At, as StrToIntA reads it: an
# optional minus sign, then decimal digits (none: 0), in 32-bit arithmetic.
function Get-Number([byte[]]$Text, [int]$At) {
    $negative = $At -lt $Text.Length -and $Text[$At] -eq 0x2D
    if ($negative) { $At++ }
    [long]$n = 0
    while ($At -lt $Text.Length -and $Text[$At] -ge 0x30 -and $Text[$At] -le 0x39) {
        $n = ($n * 10 + $Text[$At] - 0x30) % 4294967296
        $At++
    }
    if ($negative) { $n = (4294967296 - $n) % 4294967296 }
    if ($n -ge 2147483648) { $n -= 4294967296 }
    $n
}

# What pkgmend makes of an entry's "DisplayVersion": 'old' (with the text
# as the line shows it), 'notold', or 'unknown' where this script cannot
# tell the bytes pkgmend gets.
function Test-Entry([string]$Path) {
    $key = Open-Key $Path 32
    if ($null -eq $key) { return @('notold') }
    $raw = Read-Raw $key 'DisplayVersion'
    if ($null -eq $raw) { return @('notold') }
    $bytes = $raw.Bytes
    if ($null -eq $bytes) { $bytes = [byte[]]@() }
    $edge = 0
    if ($TextTypes -contains $raw.Type) {
        if ($bytes.Length % 2 -ne 0) { return @('unknown') }
        $bytes = $Ansi.GetBytes([System.Text.Encoding]::Unicode.GetString($bytes))
        $edge = $TextEdge
    } elseif ($SizedTypes.ContainsKey($raw.Type)) {
        if ($bytes.Length -ne $SizedTypes[$raw.Type]) { return @('unknown') }
    } elseif ($ByteTypes -notcontains $raw.Type) {
        return @('unknown')
    }
    # More than the buffer holds: pkgmend reads no version at all.
    if ($bytes.Length -gt $ReadSize + $edge) { return @('notold') }
    if ($bytes.Length -gt $ReadSize - 1 - $edge -and $edge -gt 0) { return @('unknown') }
    # The text ends at the first zero, and at the buffer's last byte.
    $limit = [Math]::Min($bytes.Length, $ReadSize - 1)
    $end = [Array]::IndexOf($bytes, [byte]0, 0, $limit)
    if ($end -lt 0) { $end = $limit }
    [byte[]]$text = @($bytes | Select-Object -First $end)
    if ((Get-Number $text 0) -ne $OldMajor) { return @('notold') }
    $dot = [Array]::IndexOf($text, [byte]0x2E)
    $minor = 0
    if ($dot -ge 0) { $minor = Get-Number $text ($dot + 1) }
    if ($OldMinors -notcontains $minor) { return @('notold') }
    @('old', (Shown $text))
}

# What the outcome record says of pkgmend's last run, as pkgmend words it.
function Get-LastRun {
    $key = Open-Key $ProgramKey 32
    if ($null -eq $key -or $key.GetValueNames() -notcontains 'LastOutcome') { return '; no run recorded' }
    $word = $null
    if ($key.GetValueKind('LastOutcome') -eq 'String') { $word = ([string]$key.GetValue('LastOutcome')).Split([char]0)[0] }
    $known = @($Phrases.Keys | Where-Object { $_ -ceq $word })
    if ($known.Count -ne 1) { return "; the last run's outcome is not one this rule knows" }
    $phrase = '{0} ({1})' -f $Phrases[$known[0]], $known[0]
    $time = $null
    if ($key.GetValueNames() -contains 'LastRun' -and $key.GetValueKind('LastRun') -eq 'String') {
        $time = ([string]$key.GetValue('LastRun')).Split([char]0)[0]
    }
    if ($time -cmatch '\A[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\z') {
        return '; the last run, {0}Z, {1}' -f $time.Substring(0, 16), $phrase
    }
    '; the last run ' + $phrase
}

try {
    Add-Type -Namespace PkgmendDetection -Name Native -MemberDefinition @'
[DllImport("advapi32.dll", CharSet = CharSet.Unicode)]
public static extern int RegQueryValueExW(Microsoft.Win32.SafeHandles.SafeRegistryHandle key, string name,
    IntPtr reserved, out int type, byte[] data, ref int size);
'@
    $acp = [int](Open-Key 'HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage' 64).GetValue('ACP')
    if ('System.Text.CodePagesEncodingProvider' -as [type]) {
        [System.Text.Encoding]::RegisterProvider([System.Text.CodePagesEncodingProvider]::Instance)
    }
    $Ansi = [System.Text.Encoding]::GetEncoding($acp)
    # Both entries, in the order pkgmend reads them: an old version in
    # either decides; one that cannot be judged is named when none is old.
    $found = $null
    $unjudged = $null
    foreach ($entry in ('{0}\InstallShield_{1}' -f $Uninstall, $OldCode), ('{0}\{1}' -f $Uninstall, $OldCode)) {
        $verdict = Test-Entry $entry
        if ($verdict[0] -eq 'old') { $found = @($verdict[1], $entry); break }
        if ($verdict[0] -eq 'unknown' -and $null -eq $unjudged) { $unjudged = $entry }
    }
    $newRegistered = $null -ne (Open-Key $NewPackageKey $NewPackageView)
    $last = ''
    if ($null -ne $found -or $null -ne $unjudged -or -not $newRegistered) { $last = Get-LastRun }
} catch {
    Finish 3 'cannot read the 32-bit registry view with {0}' @('.NET''s RegistryKey')
}
if ($null -ne $found) {
    Finish 1 'not repaired, old version {0} still registered in {1}{2}' @($found[0], $found[1], $last)
}
if ($null -ne $unjudged) {
    Finish 3 'cannot judge the DisplayVersion in {0} as pkgmend reads it{1}' @($unjudged, $last)
}
if (-not $newRegistered) {
    Finish 2 'not repaired, new package not registered in {0} ({1}-bit view){2}' @($NewPackageKey, $NewPackageView, $last)
}
Finish 0 'repaired, no old 2.0/2.1 version registered, new package registered in {0}' @($NewPackageKey)
