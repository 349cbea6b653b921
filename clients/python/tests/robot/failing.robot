*** Settings ***
Documentation     Fails on purpose: the package's tests read its log for the failure's message, the
...               server's explanation and the screenshot embedded beside it.
Resource          common.resource
Suite Setup       Start The Test Application

*** Test Cases ***
A button that is not there
    Click Element    push_button[name='Pres Me']    timeout=1s
