*** Settings ***
Documentation     Windows: waiting for them, selecting them by their title, closing them.
Resource          common.resource
Suite Setup       Start The Test Application

*** Test Cases ***
A window opened from a menu is waited for, selected and closed
    Click Element    menu_item[name='New Window']
    ${title}=    Wait For Window    New Window
    Should Be Equal    ${title}    New Window
    Select Window    contains=new win    ignore_case=True
    Element Should Exist    label[name='A frame named New Window']
    Close Window    New Window
    Run Keyword And Expect Error    *New Window*    Wait For Window    New Window    timeout=1s

A window the application closes is waited for until it is gone
    Select Window    ${MAIN}
    Click Element    menu_item[name='New Window']
    Select Window    New Window
    Run Keyword And Expect Error    *New Window*    Wait Until Window Is Gone    New Window    timeout=1s
    Click Element    push_button[name='Close']
    Wait Until Window Is Gone    contains=new win    ignore_case=True
    Run Keyword And Expect Error    *New Window*    Wait For Window    New Window    timeout=1s
    Select Window    ${MAIN}

Select Window by its title, a part of it or a pattern
    ${title}=    Select Window    ${MAIN}
    Should Be Equal    ${title}    ${MAIN}
    ${title}=    Select Window    contains=Swing
    Should Be Equal    ${title}    ${MAIN}
    ${title}=    Select Window    pattern=^Corvane\\s+Swing
    Should Be Equal    ${title}    ${MAIN}
    ${title}=    Select Window    corvane swing test    ignore_case=True
    Should Be Equal    ${title}    ${MAIN}
    Run Keyword And Expect Error    *corvane swing test*    Select Window    corvane swing test    timeout=1s

A new connection to the same server sees the same selected window
    Connect To Corvane    ${SERVER}
    Element Should Exist    push_button[name='Press Me']
    Run Keyword And Expect Error    *does not answer*    Connect To Corvane    127.0.0.1:1    timeout=1s
    Connect To Corvane    ${SERVER}
    Element Should Exist    push_button[name='Press Me']
