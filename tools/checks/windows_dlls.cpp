// The table of system DLLs, in lower case and ascending order.
#include "tools/checks/windows_dlls.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// System32 of Windows 10 and 11: the DLLs that applications import, not
// every file there. Each name is checked against both versions; none of the
// redistributable runtimes (msvcp140, vcruntime140, concrt140, msvcr100 and
// the like, libgcc_s_*, libstdc++-6, libwinpthread-1) belongs here.
constexpr std::string_view system_dlls[] = {
    "aclui.dll", "activeds.dll", "advapi32.dll", "advpack.dll", "amsi.dll", "apphelp.dll", "atl.dll", "authz.dll",
    "avicap32.dll", "avifil32.dll", "avrt.dll", "bcrypt.dll", "bcryptprimitives.dll", "bluetoothapis.dll",
    "cabinet.dll", "cfgmgr32.dll", "clbcatq.dll", "clusapi.dll", "combase.dll", "comctl32.dll", "comdlg32.dll",
    "compstui.dll", "comsvcs.dll", "coremessaging.dll", "credui.dll", "crypt32.dll", "cryptbase.dll",
    "cryptdll.dll", "cryptnet.dll", "cryptsp.dll", "cryptui.dll", "cryptxml.dll", "cscapi.dll", "d2d1.dll",
    "d3d10.dll", "d3d10_1.dll", "d3d10core.dll", "d3d11.dll", "d3d12.dll", "d3d9.dll", "d3dcompiler_47.dll",
    "davclnt.dll", "dbgeng.dll", "dbghelp.dll", "dcomp.dll", "ddraw.dll", "devobj.dll", "dhcpcsvc.dll",
    "dhcpcsvc6.dll", "dinput.dll", "dinput8.dll", "dnsapi.dll", "dpapi.dll", "dsound.dll", "dsparse.dll",
    "dsreg.dll", "dsrole.dll", "dwmapi.dll", "dwrite.dll", "dxcore.dll", "dxgi.dll", "dxva2.dll", "esent.dll",
    "evr.dll", "faultrep.dll", "fltlib.dll", "fwpuclnt.dll", "gdi32.dll", "gdi32full.dll", "gdiplus.dll",
    "glu32.dll", "hid.dll", "hlink.dll", "httpapi.dll", "icm32.dll", "icmp.dll", "iertutil.dll", "imagehlp.dll",
    "imm32.dll", "inetmib1.dll", "iphlpapi.dll", "iprop.dll", "kerberos.dll", "kernel32.dll", "kernelbase.dll",
    "ksuser.dll", "ktmw32.dll", "loadperf.dll", "logoncli.dll", "lz32.dll", "mapi32.dll", "mf.dll", "mfplat.dll",
    "mfplay.dll", "mfreadwrite.dll", "mgmtapi.dll", "mlang.dll", "mmdevapi.dll", "mpr.dll", "msacm32.dll",
    "msasn1.dll", "mscms.dll", "mscoree.dll", "msctf.dll", "msdmo.dll", "msftedit.dll", "mshtml.dll", "msi.dll",
    "msimg32.dll", "msls31.dll", "msv1_0.dll", "msvcp_win.dll", "msvcrt.dll", "msvfw32.dll", "mswsock.dll",
    "msxml3.dll", "msxml6.dll", "ncrypt.dll", "netapi32.dll", "netutils.dll", "newdev.dll", "normaliz.dll",
    "ntdll.dll", "ntdsapi.dll", "ntmarta.dll", "odbc32.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll",
    "oledlg.dll", "opengl32.dll", "pdh.dll", "powrprof.dll", "profapi.dll", "propsys.dll", "psapi.dll",
    "quartz.dll", "rasapi32.dll", "rasman.dll", "resutils.dll", "riched20.dll", "riched32.dll", "rpcrt4.dll",
    "rstrtmgr.dll", "rtworkq.dll", "samcli.dll", "samlib.dll", "sechost.dll", "secur32.dll", "sensapi.dll",
    "setupapi.dll", "sfc.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "slc.dll", "snmpapi.dll",
    "spoolss.dll", "srvcli.dll", "sspicli.dll", "sxs.dll", "t2embed.dll", "tapi32.dll", "taskschd.dll", "tbs.dll",
    "tdh.dll", "traffic.dll", "twinapi.dll", "txfw32.dll", "ucrtbase.dll", "uiautomationcore.dll", "umpdc.dll",
    "urlmon.dll", "user32.dll", "userenv.dll", "usp10.dll", "uxtheme.dll", "vdmdbg.dll", "version.dll",
    "virtdisk.dll", "vssapi.dll", "wer.dll", "wevtapi.dll", "win32u.dll", "winbio.dll", "winbrand.dll",
    "windows.storage.dll", "windowscodecs.dll", "winhttp.dll", "wininet.dll", "winmm.dll", "winnsi.dll",
    "winscard.dll", "winspool.drv", "winsta.dll", "wintrust.dll", "winusb.dll", "wkscli.dll", "wlanapi.dll",
    "wldap32.dll", "wmi.dll", "wmvcore.dll", "wofutil.dll", "wow64.dll", "ws2_32.dll", "wsock32.dll",
    "wtsapi32.dll", "xinput1_4.dll", "xinput9_1_0.dll", "xmllite.dll",
};

static_assert(std::is_sorted(std::begin(system_dlls), std::end(system_dlls)));

// Virtual DLL names that the loader maps through the system's API set schema.
constexpr std::string_view api_set_prefixes[] = {"api-ms-", "ext-ms-"};

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

bool is_windows_dll(std::string_view name) {
    std::string lower = lower_ascii(name);
    if (lower.find('.') == std::string::npos) lower += ".dll";
    for (std::string_view prefix : api_set_prefixes)
        if (lower.starts_with(prefix)) return true;
    return std::binary_search(std::begin(system_dlls), std::end(system_dlls), lower);
}
