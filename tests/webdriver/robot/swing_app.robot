*** Settings ***
Documentation     SeleniumLibrary's keywords against corvane-server's WebDriver endpoint and the Swing
...               test application (already running), through Create Webdriver with our remote URL.
Library           SeleniumLibrary
Suite Setup       Open The Test Application
Suite Teardown    Close All Browsers

*** Variables ***
${URL}            http://127.0.0.1:4444

*** Keywords ***
Open The Test Application
    ${options}=    Evaluate    selenium.webdriver.common.options.ArgOptions()    modules=selenium.webdriver.common.options
    Call Method    ${options}    set_capability    platformName    linux
    ${corvane}=    Create Dictionary    title=Corvane Swing Test
    Call Method    ${options}    set_capability    corvane:options    ${corvane}
    Create Webdriver    Remote    command_executor=${URL}    options=${options}

*** Test Cases ***
Press The Button And Read The Counter
    ${before}=    Get Text    css:label[name^='Pressed ']
    Click Element    css:push_button[name='Press Me']
    Wait Until Keyword Succeeds    30 s    100 ms    Element Text Should Not Be    css:label[name^='Pressed ']    ${before}
    Element Should Be Enabled    css:push_button[name='Press Me']
    Page Should Contain Element    css:table[name='Data Table']

Type Into The Field
    Clear Element Text    css:text[text='Field text']
    Input Text    css:text[text='']    typed by robot    clear=False
    Wait Until Keyword Succeeds    30 s    100 ms    Element Attribute Value Should Be    css:text[text='typed by robot']    text    typed by robot
    Input Text    css:text[text='typed by robot']    Field text
    Wait Until Keyword Succeeds    30 s    100 ms    Page Should Contain Element    css:text[text='Field text']
