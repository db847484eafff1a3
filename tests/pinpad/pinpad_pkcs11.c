/* A PKCS#11 module that stands in for a reader with a PIN pad in front of a real
 * module (SoftHSM2 in the tests), which refuses the null PIN the bridge sends.
 *
 * C_GetFunctionList loads the module named by PINPAD_REAL_MODULE and hands out a
 * copy of its function list in which only C_Login differs: a login without a PIN
 * is answered as if the user had typed PINPAD_PIN into the middleware's dialog,
 * and as a cancelled dialog (CKR_FUNCTION_CANCELED) when PINPAD_PIN is unset.
 * Everything else, wrong-PIN answers included, is the real module's own. */
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>
#include <string.h>

/* A module is process-wide by nature: one loaded real module, one list. */
static void* real_library;
static CK_FUNCTION_LIST_PTR real_functions;
static CK_FUNCTION_LIST pinpad_functions;

static CK_RV pinpad_login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                          CK_ULONG pin_length) {
    if (pin != NULL) return real_functions->C_Login(session, user, pin, pin_length);
    const char* typed = getenv("PINPAD_PIN");
    if (typed == NULL) return CKR_FUNCTION_CANCELED;
    return real_functions->C_Login(session, user, (CK_UTF8CHAR_PTR)typed, strlen(typed));
}

static CK_RV load_real_module(void) {
    const char* path = getenv("PINPAD_REAL_MODULE");
    if (path == NULL || *path == '\0') return CKR_GENERAL_ERROR;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList get_list = (CK_C_GetFunctionList)dlsym(library, "C_GetFunctionList");
    CK_FUNCTION_LIST_PTR functions = NULL;
    if (get_list == NULL || get_list(&functions) != CKR_OK || functions == NULL) {
        dlclose(library);
        return CKR_GENERAL_ERROR;
    }
    real_library = library;
    real_functions = functions;
    pinpad_functions = *functions;
    pinpad_functions.C_GetFunctionList = C_GetFunctionList;
    pinpad_functions.C_Login = pinpad_login;
    return CKR_OK;
}

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == NULL) return CKR_ARGUMENTS_BAD;
    if (real_functions == NULL) {
        CK_RV rv = load_real_module();
        if (rv != CKR_OK) return rv;
    }
    *list = &pinpad_functions;
    return CKR_OK;
}

/* The copied list points into the real module, so it stays loaded for as long as
 * this module is, and goes with it. */
__attribute__((destructor)) static void unload_real_module(void) {
    if (real_library != NULL) dlclose(real_library);
    real_library = NULL;
    real_functions = NULL;
}
