*** Settings ***
Documentation     Acting on and reading the controls of the test application's main window.
Resource          common.resource
Library           OperatingSystem
Suite Setup       Start The Test Application

*** Variables ***
${PRESS}          push_button[name='Press Me']
${FIELD}          text:not([name='Long Text'])
${LIST}           list[name='Test List']
${TABLE}          table[name='Data Table']

*** Test Cases ***
Clicking counts
    Element Should Exist    label[name='Pressed 0 times']
    Click Element    ${PRESS}
    Element Should Exist    label[name='Pressed 1 times']
    Click Element    ${PRESS}    mouse=True
    Element Should Exist    label[name='Pressed 2 times']

Clicking at a point lands where a real click would
    ${info}=    Get Element Info    ${PRESS}
    ${x}=    Evaluate    ${info}[x] + ${info}[width] // 2
    ${y}=    Evaluate    ${info}[y] + ${info}[height] // 2
    ${before}=    Get Elements    label[name^='Pressed ']
    Click At    ${x}    ${y}
    Element Should Not Exist    label[name='${before}[0][name]']

Setting and typing text: the assertion waits for the text
    Element Text Should Be    ${FIELD}    Field text
    Set Text    ${FIELD}    Ada
    Element Text Should Be    ${FIELD}    Ada
    Type Text    ${FIELD}    ${SPACE}Lovelace
    Element Text Should Be    ${FIELD}    Ada Lovelace
    Press Keys    ${FIELD}    Ctrl+A    Delete
    Element Text Should Be    ${FIELD}    ${EMPTY}
    Press Keys    NONE    x    y
    Element Text Should Be    ${FIELD}    xy

Selecting items of a list
    Select Item    ${LIST} > label[name='Two']
    Select Item    ${LIST} > label[name='Four']    mode=add
    ${selected}=    Get Selected Items    ${LIST}
    Should Be Equal    ${selected}    ${{['Two', 'Four']}}
    Clear Selection    ${LIST}
    ${selected}=    Get Selected Items    ${LIST}
    Should Be Empty    ${selected}

A table reads as dictionaries by header
    ${rows}=    Get Table    ${TABLE}
    Length Should Be    ${rows}    4
    Should Be Equal    ${rows}[0]    ${{{'Name': 'r0c0', 'Kind': 'r0c1', 'Size': 'r0c2'}}}
    Should Be Equal    ${rows}[3][Size]    r3c2

Values, properties and lists of elements
    ${value}=    Get Value    slider[name='Test Slider']
    Should Be Equal    ${value}    50
    ${maximum}=    Get Value    slider[name='Test Slider']    part=maximum
    Should Be Equal    ${maximum}    100
    ${info}=    Wait For Element    ${PRESS}
    Should Be Equal    ${info}[role]    push_button
    Should Contain    ${info}[states]    enabled
    Element Should Be Enabled    ${PRESS}
    ${items}=    Get Elements    ${LIST} > label
    ${names}=    Evaluate    [item['name'] for item in $items]
    Should Be Equal    ${names}    ${{['One', 'Two', 'Three', 'Four', 'Five']}}
    ${none}=    Get Elements    push_button[name='No Such Button']
    Should Be Empty    ${none}

Existence assertions
    Element Should Exist    ${PRESS}
    Element Should Not Exist    push_button[name='No Such Button']    timeout=1s
    Run Keyword And Expect Error    *matched*    Element Should Exist    push_button[name='No Such Button']    timeout=1s
    Run Keyword And Expect Error    *still matched*    Element Should Not Exist    ${PRESS}    timeout=1s

Selectors explained and suggested
    ${summary}=    Explain Selector    push_button[name='Pres Me']
    Should Contain    ${summary}    Press Me
    ${suggested}=    Suggest Selectors    ${PRESS}
    Should Not Be Empty    ${suggested}
    ${info}=    Get Element Info    ${suggested}[0]
    Should Be Equal    ${info}[name]    Press Me
    ${x}=    Evaluate    ${info}[x] + 3
    ${y}=    Evaluate    ${info}[y] + 3
    ${at}=    Suggest Selectors    x=${x}    y=${y}
    ${info_at}=    Get Element Info    ${at}[0]
    Should Be Equal    ${info_at}[name]    Press Me

A screenshot is written and embedded
    ${path}=    Take Screenshot    ${PRESS}
    File Should Exist    ${path}
    ${size}=    Get File Size    ${path}
    Should Be True    ${size} > 100
    ${window}=    Take Screenshot    filename=window.png
    Should End With    ${window}    window.png
