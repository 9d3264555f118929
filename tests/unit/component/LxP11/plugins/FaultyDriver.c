/* A Cryptoki driver that is SoftHSM with faults a test chooses, to show what the card
 * layer does when a driver hangs, crashes or takes its PIN on a reader's keypad. A test
 * copies this library under names of its own; each copy reads the file "<its path>.faults"
 * (when there is one) at each call that can fail, so a healthy and a faulty copy run side
 * by side and a test changes a copy's faults between calls. One fault a line:
 *   hang <call>    the call never returns       (C_Sign, C_Login, C_Finalize, C_GetSlotList)
 *   crash <call>   the process dies of SIGSEGV in the call      (the same calls)
 *   keypad <file>   the token reports CKF_PROTECTED_AUTHENTICATION_PATH; C_Login without a
 *                   PIN waits for <file> and logs in with its content (the reader's
 *                   keypad); an empty file is the person pressing Cancel; a PIN from the
 *                   computer is refused */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <p11-kit/pkcs11.h>

static CK_FUNCTION_LIST real;
static CK_FUNCTION_LIST mine;

/* The value of the line "<what> <call>" or "<what> <value>" in the control file, into
 * `value` (may be NULL); 1 when the line is there. */
static int faultLine(const char *what, const char *call, char *value, size_t size)
{
	Dl_info self;
	char path[4096];
	char line[4200];
	int found = 0;
	if (dladdr((void *)faultLine, &self) == 0 || self.dli_fname == NULL)
		return 0;
	snprintf(path, sizeof path, "%s.faults", self.dli_fname);
	FILE *f = fopen(path, "r");
	if (f == NULL)
		return 0;
	while (!found && fgets(line, sizeof line, f) != NULL) {
		line[strcspn(line, "\r\n")] = '\0';
		size_t n = strlen(what);
		if (strncmp(line, what, n) != 0 || line[n] != ' ')
			continue;
		const char *rest = line + n + 1;
		if (call != NULL) {
			found = strcmp(rest, call) == 0;
		} else {
			found = 1;
			if (value != NULL)
				snprintf(value, size, "%s", rest);
		}
	}
	fclose(f);
	return found;
}

static void fault(const char *call)
{
	if (faultLine("hang", call, NULL, 0))
		for (;;)
			pause();
	if (faultLine("crash", call, NULL, 0)) {
		/* A segmentation fault as the process dies of it, also where a sanitizer's handler
		 * would have turned it into a report and an exit code. */
		signal(SIGSEGV, SIG_DFL);
		raise(SIGSEGV);
	}
}

static CK_RV myFinalize(void *reserved)
{
	fault("C_Finalize");
	return real.C_Finalize(reserved);
}

static CK_RV mySign(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
		    CK_ULONG_PTR signatureLength)
{
	fault("C_Sign");
	return real.C_Sign(s, data, length, signature, signatureLength);
}

static CK_RV myGetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count)
{
	fault("C_GetSlotList");
	return real.C_GetSlotList(present, slots, count);
}

static CK_RV myGetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
	CK_RV rv = real.C_GetTokenInfo(slot, info);
	if (rv == CKR_OK && faultLine("keypad", NULL, NULL, 0))
		info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
	return rv;
}

static CK_RV myLogin(CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
	char keypad[4096];
	char typed[64];
	fault("C_Login");
	if (!faultLine("keypad", NULL, keypad, sizeof keypad))
		return real.C_Login(s, user, pin, length);
	if (pin != NULL)
		return CKR_ARGUMENTS_BAD;
	FILE *f;
	while ((f = fopen(keypad, "r")) == NULL)
		usleep(20000);
	size_t n = fread(typed, 1, sizeof typed - 1, f);
	fclose(f);
	unlink(keypad);
	while (n > 0 && (typed[n - 1] == '\n' || typed[n - 1] == '\r'))
		n--;
	if (n == 0)
		return CKR_FUNCTION_CANCELED;
	CK_RV rv = real.C_Login(s, user, (CK_UTF8CHAR_PTR)typed, n);
	memset(typed, 0, sizeof typed);
	return rv;
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out)
{
	if (out == NULL)
		return CKR_ARGUMENTS_BAD;
	if (real.C_Initialize == NULL) {
		void *softhsm = dlopen("/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
		if (softhsm == NULL)
			return CKR_GENERAL_ERROR;
		CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(softhsm, "C_GetFunctionList");
		CK_FUNCTION_LIST_PTR list = NULL;
		if (get == NULL || get(&list) != CKR_OK)
			return CKR_GENERAL_ERROR;
		real = *list;
		mine = *list;
		mine.C_Finalize = myFinalize;
		mine.C_Sign = mySign;
		mine.C_GetTokenInfo = myGetTokenInfo;
		mine.C_GetSlotList = myGetSlotList;
		mine.C_Login = myLogin;
	}
	*out = &mine;
	return CKR_OK;
}

/* The exports a driver file must have to be chosen by name (the component's library check);
 * callers reach the driver through its function list. */
CK_RV C_CreateObject(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR o)
{
	return real.C_CreateObject ? real.C_CreateObject(s, t, n, o) : CKR_CRYPTOKI_NOT_INITIALIZED;
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR part, CK_ULONG length)
{
	return real.C_SignUpdate ? real.C_SignUpdate(s, part, length) : CKR_CRYPTOKI_NOT_INITIALIZED;
}
